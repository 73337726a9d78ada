#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time (clang++ 14 build). All the
# targets share one budget, FUZZ_TOTAL_SECONDS (default 180), in equal parts;
# FUZZ_SECONDS sets each target's time directly instead.
set -euo pipefail
cd "$(dirname "$0")/.."
TOTAL_SECONDS=${FUZZ_TOTAL_SECONDS:-180}
cmake --preset fuzz >/dev/null
# Only the fuzzers: the rest of the tree is built and tested elsewhere.
mapfile -t targets < <(ninja -C build-fuzz -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p')
((${#targets[@]})) || exit 0
cmake --build build-fuzz -j "${JOBS:-$(nproc)}" --target "${targets[@]}"
SECONDS_PER_TARGET=${FUZZ_SECONDS:-$((TOTAL_SECONDS / ${#targets[@]}))}
((SECONDS_PER_TARGET >= 1)) || SECONDS_PER_TARGET=1
shopt -s nullglob
for fuzzer in build-fuzz/fuzz/*/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=(fuzz/*/corpus_${name#fuzz_})
  echo "fuzzing $name for ${SECONDS_PER_TARGET}s"
  status=0
  "$fuzzer" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 "$corpus" "${seeds[@]}" >"build-fuzz/$name.log" 2>&1 || status=$?
  tail -n 12 "build-fuzz/$name.log"
  [ "$status" -eq 0 ] || { echo "$name failed (status $status)" >&2; exit 1; }
done
