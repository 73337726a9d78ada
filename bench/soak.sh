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
#   WEB=1 DURATION=240 bash bench/soak.sh     # also the WebKit processes
#
# Writes $OUT/soak.csv (seconds, rss_kib, threads), a closing screenshot,
# and prints a summary: memory after the first minute, its growth to the
# end, and the thread counts seen. With WEB=1 each sample also splits the
# program's resident memory into anonymous, file-backed and shared pages
# and samples the WebKit web and network processes it started (resident
# and proportional set sizes, anonymous and shared parts), so a growth can
# be placed in the back end, in the window's own process or in the page's
# web process.
set -euo pipefail
cd "$(dirname "$0")/.."

PROGRAM=$(realpath "${PROGRAM:-build/corvanta}")
export SOAK_PROGRAM=$PROGRAM
export SOAK_DURATION=${DURATION:-600}
export SOAK_STEP=${STEP:-10}
export SOAK_OUT=$(realpath -m "${OUT:-build/soak}")
export SOAK_HARNESS=$PWD/tests/window
export SOAK_WEB=${WEB:-0}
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
web = os.environ["SOAK_WEB"] == "1"


def proc_status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    return fields


def sample(pid):
    fields = proc_status(pid)
    return int(fields["VmRSS"][0]), int(fields["Threads"][0])


def descendants(pid):
    """(pid, name) of every process below `pid` (WebKit's helpers may sit
    under a sandbox launcher)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            fields = proc_status(entry)
        except OSError:
            continue
        children.setdefault(int(fields["PPid"][0]), []).append((int(entry), fields["Name"][0]))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


def pss(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def web_sample(pid):
    """The program's anonymous/file/shared split and its WebKit processes'
    RSS and PSS in KiB, keyed by column name."""
    fields = proc_status(pid)
    row = {"anon_kib": int(fields["RssAnon"][0]), "file_kib": int(fields["RssFile"][0]),
           "shmem_kib": int(fields["RssShmem"][0]), "pss_kib": pss(pid)}
    # /proc/PID/status cuts names at 15 characters.
    kinds = {"WebKitWebProces": "web", "WebKitNetworkPr": "net"}
    for kind in kinds.values():
        for part in ("rss", "pss", "anon", "shmem"):
            row[f"{kind}_{part}_kib"] = 0
    for child, name in descendants(pid):
        kind = kinds.get(name)
        if kind is None:
            continue
        try:
            fields = proc_status(child)
            row[kind + "_rss_kib"] += int(fields["VmRSS"][0])
            row[kind + "_anon_kib"] += int(fields["RssAnon"][0])
            row[kind + "_shmem_kib"] += int(fields["RssShmem"][0])
            row[kind + "_pss_kib"] += pss(child)
        except (OSError, KeyError):
            pass  # ended between the listing and the sample
    return row


with cw.Account(prefix="corvsoak") as user:
    run = user.start(os.environ["SOAK_PROGRAM"], name="soak")
    run.wait_window()
    start = time.time()
    rows = []
    details = []
    while True:
        elapsed = time.time() - start
        rss, threads = sample(run.pid)
        rows.append((elapsed, rss, threads))
        line = f"{elapsed:7.1f}s  rss {rss / 1024:8.1f} MiB  threads {threads}"
        if web:
            details.append(web_sample(run.pid))
            d = details[-1]
            line += (f"  anon {d['anon_kib'] / 1024:7.1f}  file {d['file_kib'] / 1024:6.1f}"
                     f"  shmem {d['shmem_kib'] / 1024:6.1f}  web rss {d['web_rss_kib'] / 1024:7.1f}"
                     f" pss {d['web_pss_kib'] / 1024:7.1f} anon {d['web_anon_kib'] / 1024:7.1f}"
                     f" shmem {d['web_shmem_kib'] / 1024:6.1f}  net rss {d['net_rss_kib'] / 1024:6.1f}")
        print(line, flush=True)
        if elapsed >= duration:
            break
        time.sleep(max(0.0, min(step, duration - elapsed)))
    cw.screenshot("soak-end.png")
    data_records = sum(1 for r in user.app_log() if r["msg"] == "[METRIC_DATA]")
    run.signal(signal.SIGTERM)
    status = run.wait()

with open(os.path.join(os.environ["SOAK_OUT"], "soak.csv"), "w") as f:
    columns = list(details[0]) if details else []
    f.write(",".join(["seconds", "rss_kib", "threads"] + columns) + "\n")
    for i, (elapsed, rss, threads) in enumerate(rows):
        extra = [str(details[i][c]) for c in columns]
        f.write(",".join([f"{elapsed:.1f}", str(rss), str(threads)] + extra) + "\n")

settled = [r for r in rows if r[0] >= 60] or rows
base = settled[0][1]
print()
print(f"samples: {len(rows)} over {rows[-1][0]:.0f} s; [METRIC_DATA] records: {data_records}; exit status {status}")
print(f"rss at {settled[0][0]:.0f} s: {base / 1024:.1f} MiB; at the end: {rows[-1][1] / 1024:.1f} MiB; "
      f"highest after the first minute: {max(r[1] for r in settled) / 1024:.1f} MiB; "
      f"growth after the first minute: {(rows[-1][1] - base) / 1024:+.1f} MiB")
print(f"threads: {min(r[2] for r in rows)} to {max(r[2] for r in rows)} "
      f"(after the first minute {min(r[2] for r in settled)} to {max(r[2] for r in settled)})")
if details:
    first = next(i for i, r in enumerate(rows) if r is settled[0])
    for column in details[0]:
        highest = max(d[column] for d in details[first:])
        print(f"{column}: {details[first][column] / 1024:.1f} MiB at {settled[0][0]:.0f} s, "
              f"{details[-1][column] / 1024:.1f} MiB at the end "
              f"({(details[-1][column] - details[first][column]) / 1024:+.1f} MiB), "
              f"highest after the first minute {highest / 1024:.1f} MiB")
sys.exit(0 if status == 0 else 1)
PY
python3 "$helper"
