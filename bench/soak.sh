#!/usr/bin/env bash
# Soak of the running program: build/corvanta at interval 1 with the
# dashboard open in its real window under Xvfb, for DURATION seconds,
# sampling the back end's resident memory and thread count every STEP
# seconds. The program runs as a throwaway account in a loopback-only
# network namespace (the window tests' harness), so it needs root, xvfb,
# xdotool, imagemagick, util-linux and iproute2.
#
#   bash bench/soak.sh                       # 10 minutes
#   DURATION=120 STEP=5 PROGRAM=build-x/corvanta bash bench/soak.sh
#
# Writes $OUT/soak.csv (seconds, rss_kib, threads), a closing screenshot,
# and prints a summary: memory after the first minute, its growth to the
# end, and the thread counts seen.
set -euo pipefail
cd "$(dirname "$0")/.."

PROGRAM=$(realpath "${PROGRAM:-build/corvanta}")
export SOAK_PROGRAM=$PROGRAM
export SOAK_DURATION=${DURATION:-600}
export SOAK_STEP=${STEP:-10}
export SOAK_OUT=$(realpath -m "${OUT:-build/soak}")
export SOAK_HARNESS=$PWD/tests/window
mkdir -p "$SOAK_OUT"
[[ -x $PROGRAM ]] || { echo "no program at $PROGRAM (make build first)" >&2; exit 1; }

helper=$(mktemp --suffix=-soak.py)
trap 'rm -f "$helper"' EXIT
cat >"$helper" <<'PY'
import os
import signal
import sys
import time

sys.path.insert(0, os.environ["SOAK_HARNESS"])
import corvanta_window as cw  # noqa: E402

cw.enter_isolation()
cw.config.artifacts = os.environ["SOAK_OUT"]
duration = float(os.environ["SOAK_DURATION"])
step = float(os.environ["SOAK_STEP"])


def sample(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    return int(fields["VmRSS"][0]), int(fields["Threads"][0])


with cw.Account(prefix="corvsoak") as user:
    run = user.start(os.environ["SOAK_PROGRAM"], name="soak")
    run.wait_window()
    start = time.time()
    rows = []
    while True:
        elapsed = time.time() - start
        rss, threads = sample(run.pid)
        rows.append((elapsed, rss, threads))
        print(f"{elapsed:7.1f}s  rss {rss / 1024:8.1f} MiB  threads {threads}", flush=True)
        if elapsed >= duration:
            break
        time.sleep(max(0.0, min(step, duration - elapsed)))
    cw.screenshot("soak-end.png")
    data_records = sum(1 for r in user.app_log() if r["msg"] == "[METRIC_DATA]")
    run.signal(signal.SIGTERM)
    status = run.wait()

with open(os.path.join(os.environ["SOAK_OUT"], "soak.csv"), "w") as f:
    f.write("seconds,rss_kib,threads\n")
    for elapsed, rss, threads in rows:
        f.write(f"{elapsed:.1f},{rss},{threads}\n")

settled = [r for r in rows if r[0] >= 60] or rows
base = settled[0][1]
print()
print(f"samples: {len(rows)} over {rows[-1][0]:.0f} s; [METRIC_DATA] records: {data_records}; exit status {status}")
print(f"rss at {settled[0][0]:.0f} s: {base / 1024:.1f} MiB; at the end: {rows[-1][1] / 1024:.1f} MiB; "
      f"highest after the first minute: {max(r[1] for r in settled) / 1024:.1f} MiB; "
      f"growth after the first minute: {(rows[-1][1] - base) / 1024:+.1f} MiB")
print(f"threads: {min(r[2] for r in rows)} to {max(r[2] for r in rows)} "
      f"(after the first minute {min(r[2] for r in settled)} to {max(r[2] for r in settled)})")
sys.exit(0 if status == 0 else 1)
PY
python3 "$helper"
