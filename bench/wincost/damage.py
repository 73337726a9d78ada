"""What the web process paints on the chart tabs, update by update.

With compositing off, WebKit paints each update of the page into a fresh
shared-memory bitmap as large as the bounding box of everything the update
damaged, and sizes it with one ftruncate. Tracing those calls on the web
process counts the updates and their areas without touching the page: the
cost the page's drawing puts on the web process follows that area. Traced
apart from the CPU measurements (strace slows what it traces)."""

import re
import statistics
import subprocess
import time

from .harness import note, start_builds, stop_builds
from .views import find_targets

TRUNCATE = re.compile(r"ftruncate\(\d+(?:<[^>]*>)?, (\d+)\)\s+= 0")
# A bitmap below this is no view's update (messages, small buffers).
SMALLEST = 4 * 32 * 8


def print_damage(result):
    print(f"\n== Painted updates of the web process, {result['seconds']:.0f} s on each tab "
          "(bitmaps sized by ftruncate; Mpx = million pixels)")
    print(f"{'':22} {'updates/s':>10} {'Mpx/s':>7} {'median kpx':>11} {'largest kpx':>12}")
    for build, tabs in result["builds"].items():
        for tab, row in tabs.items():
            sizes = row["pixels"]
            seconds = result["seconds"]
            median = statistics.median(sizes) / 1e3 if sizes else 0
            largest = max(sizes) / 1e3 if sizes else 0
            print(f"{build + ', ' + tab:22} {len(sizes) / seconds:10.1f} {sum(sizes) / seconds / 1e6:7.3f} "
                  f"{median:11.0f} {largest:12.0f}")


def trace_bitmaps(pid, seconds):
    """The pixel counts of the bitmaps the process sized within `seconds`."""
    proc = subprocess.run(["timeout", "-s", "INT", str(seconds), "strace", "-f", "-qq", "-e", "trace=ftruncate",
                           "-p", str(pid)], capture_output=True, text=True)
    return [int(size) // 4 for size in TRUNCATE.findall(proc.stderr) if int(size) >= SMALLEST]


def damage(args, user, tabs=("overview", "cpu", "memory"), seconds=20):
    """Each build on each of `tabs`, its web process's painted updates traced
    for `seconds` once the tab has settled."""
    note("damage: finding the tabs")
    points, _ = find_targets(args, user)
    builds = start_builds(args, user, "damage")
    try:
        time.sleep(args.settle)
        rows = {b.name: {} for b in builds}
        for tab in tabs:
            for build in builds:
                build.screen.click(*points[tab])
            time.sleep(5)
            for build in builds:
                note(f"damage: {build.name}, {tab}")
                pixels = trace_bitmaps(build.subject.web_pids()[0], seconds)
                rows[build.name][tab] = {"pixels": pixels}
    finally:
        stop_builds(builds)
    return {"seconds": seconds, "builds": rows}
