#!/usr/bin/env bash
# The suites that need a sanitizer, and only those: parsers and codecs under
# AddressSanitizer + UndefinedBehaviorSanitizer, the concurrent parts under
# ThreadSanitizer. Each build compiles just the targets it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}

# Test executables per sanitizer; a target not yet in the tree is skipped.
ASAN_TARGETS=(codec_test utils_format_test metrics_test test_config test_file_write test_expr sysstat_test)
TSAN_TARGETS=(metrics_test test_logger test_shell test_file_write collector_test test_alert_concurrency test_monitor test_app_object)

run_suite() {
  local preset=$1 dir=$2; shift 2
  cmake --preset "$preset" >/dev/null
  local present=()
  local all_targets
  all_targets=$(ninja -C "$dir" -t targets all | sed -n 's/^\([A-Za-z0-9_]*\): .*/\1/p')
  for t in "$@"; do
    grep -qx "$t" <<<"$all_targets" && present+=("$t")
  done
  ((${#present[@]})) || return 0
  cmake --build "$dir" -j "$JOBS" --target "${present[@]}"
  local t bin
  for t in "${present[@]}"; do
    bin=$(find "$dir" -type f -name "$t" -perm -u+x | head -n 1)
    echo "== $t under $preset"
    (cd "$(dirname "$bin")" && "./$t" --gtest_brief=1)
  done
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite asan build-asan "${ASAN_TARGETS[@]}"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
run_suite tsan build-tsan "${TSAN_TARGETS[@]}"
