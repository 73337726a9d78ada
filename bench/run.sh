#!/usr/bin/env bash
# Builds the benchmarks optimised (build-bench/) and runs each of them.
# Figures vary with the machine's load: run them on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
mapfile -t targets < <(sed -n 's/^add_executable(\([A-Za-z0-9_]*\) .*/\1/p' bench/*/CMakeLists.txt)
cmake --build build-bench -j "${JOBS:-$(nproc)}" --target "${targets[@]}"
for t in "${targets[@]}"; do
  bin=$(find build-bench/bench -type f -name "$t" -perm -u+x | head -n 1)
  echo "== $t"
  "$bin" --benchmark_repetitions="${REPETITIONS:-3}" --benchmark_report_aggregates_only=true
done
