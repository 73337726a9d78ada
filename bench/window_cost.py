#!/usr/bin/env python3
"""What the dashboard window costs, side by side with other monitors.

Run through bench/window-cost.sh, which installs what this needs. In one run,
under Xvfb with software drawing and with 1,000 extra sleeping processes on
the machine:

1. Side by side for --seconds (60): the program (build/corvanta, its window on
   the overview, interval 1 s), btop (update_ms = 1000) in a tmux pane,
   GNOME System Monitor on its Resources tab (graph-update-interval 1000) and
   the floor page (bench/webview-floor) in a plain GTK 3 + WebKitGTK window.
   Each one's CPU share of one core (utime+stime of its own process and every
   process it started), its PSS, and the ratios. The program's start is timed
   from the window's map to its first live figures, with every frame in
   between checked for a light (white or grey) page. Then the same for
   --hidden-seconds (30) with the program's window unmapped (xdotool
   windowunmap; there is no window manager), against its own overview figure
   and btop's in that span.
2. The start: each build started --starts (10) times, one at a time, from
   the window's map to the first live figures, every start alike (a screen
   and a home folder of the build's own, the builds taking turns first).
3. Every tab and page of the dashboard: the web process's CPU share on each
   and its ratio to the overview's, how long each switch takes from the
   click to the view drawn, and the theme switch from the click to the page
   drawn in the other theme.
4. The shine: the CPU and memory tabs with the bars' shine and without it,
   the latter in a copy of the program whose page hides it
   (bench/page_variant.py adds --no-shine-style), both at once.
5. Memory as users' tools show it: the program alone beside htop, btop and
   GNOME System Monitor, read --memory-at (80) s after its start, once per
   --memory-settings: PSS as on a machine where it is the one WebKit
   application (other WebKit users on a shared machine left out of the
   split), PSS split among it and the tools alone, the kernel's PSS of the
   moment, RSS, and RSS less the shared pages.
6. The chart tabs' painting: each build on the overview, CPU and memory
   tabs with its web process's painted updates traced (how many a second
   and how large; strace on the bitmaps WebKit sizes for each).
7. With --soak-minutes N: the web process's anonymous memory at 2 minutes and
   at the end, idle and with half the cores kept busy.

Wherever the program's web process is measured, its CPU is also split by
thread group (main thread, JIT compiler threads, GC threads, compositing,
others).

With --variant NAME=PATH (repeatable), other builds of the program run
beside --program in every part, at the same time (in turn for the start)
and each in a window on a screen of its own as --program is, so a change can be measured against today's build in
one run: each gets its own rows and its ratios to the program's.

The program runs as a throwaway account in a loopback-only network
namespace (tests/window's harness), so this needs root. Results are printed
and written to <out>/window-cost.json, with screenshots beside it.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

from wincost.damage import damage, print_damage
from wincost.harness import ROOT, Sleepers, cw
from wincost.memory import MEMORY_SETTINGS, memory, print_memory
from wincost.report import print_goals
from wincost.shine import NO_SHINE, print_shine, shine
from wincost.side import print_side, side_by_side
from wincost.soak import print_soak, soak
from wincost.start import print_starts, starts
from wincost.views import print_views, views


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "corvanta"))
    parser.add_argument("--variant", action="append", default=[], metavar="NAME=PATH",
                        help="another build of the program, run beside --program in the same run "
                             "(each on a screen of its own); repeatable")
    parser.add_argument("--seconds", type=float, default=60, help="side-by-side measuring window")
    parser.add_argument("--settle", type=float, default=15, help="seconds after start before measuring")
    parser.add_argument("--hidden-seconds", type=float, default=30,
                        help="measuring window with the program's window unmapped (0: none)")
    parser.add_argument("--view-seconds", type=float, default=30, help="measuring window on each tab and page")
    parser.add_argument("--switch-rounds", type=int, default=3, help="rounds of timed switches through the views")
    parser.add_argument("--no-shine-style", default=NO_SHINE,
                        help="CSS that the no-shine copies add to the page (the shine part)")
    parser.add_argument("--memory-at", type=float, default=80,
                        help="the memory part reads each build this many seconds after its start")
    parser.add_argument("--memory-settings", default="harness,beside-floor",
                        help="comma-separated ways to start the program in the memory part: "
                             + ", ".join(MEMORY_SETTINGS))
    parser.add_argument("--soak-minutes", type=float, default=0, help="0: no soak; 30 for the full goal")
    parser.add_argument("--soak-load", choices=("idle", "busy", "both"), default="both")
    parser.add_argument("--sleepers", type=int, default=1000, help="extra sleeping processes")
    parser.add_argument("--starts", type=int, default=10, help="timed starts of each build in the start part")
    parser.add_argument("--timelines", action="store_true",
                        help="print each start's timeline: processes, collection runs, trace lines")
    parser.add_argument("--only", default="side,start,views,shine,memory,damage,soak",
                        help="comma-separated parts to run: side, start, views, shine, memory, damage, soak")
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "window-cost"))
    args = parser.parse_args()
    args.program = os.path.realpath(args.program)
    args.builds = [("program", args.program)]
    for text in args.variant:
        name, sep, path = text.partition("=")
        if not sep or not name or not path:
            parser.error(f"--variant {text!r}: NAME=PATH wanted")
        if name in {n for n, _ in args.builds} | {"btop", "gnome-system-monitor", "floor page"}:
            parser.error(f"--variant {text!r}: the name {name!r} is taken")
        args.builds.append((name, os.path.realpath(path)))
    args.only = set(args.only.split(","))
    return args


def main():
    args = parse_args()
    for name, path in args.builds:
        if not os.access(path, os.X_OK):
            sys.exit(f"no program at {path} for {name} (make build first)")
    cw.enter_isolation()
    os.makedirs(args.out, exist_ok=True)
    cw.config.artifacts = args.out
    folder = tempfile.mkdtemp(prefix="corvanta-window-cost-")
    os.chmod(folder, 0o755)
    results = {"program": args.program, "variants": dict(args.builds[1:]), "cores": os.cpu_count()}
    sleepers = Sleepers(args.sleepers)
    try:
        with cw.Account(prefix="corvcost") as user:
            if "side" in args.only:
                results["side_by_side"] = side_by_side(args, user, folder)
                print_side(results["side_by_side"])
            if "start" in args.only and args.starts > 0:
                results["start"] = starts(args, user)
                print_starts(results["start"], args.timelines)
            if "views" in args.only:
                results["views"] = views(args, user)
                print_views(results["views"])
            if "shine" in args.only:
                results["shine"] = shine(args, user)
                print_shine(results["shine"])
            if "memory" in args.only:
                results["memory"] = memory(args, user, folder)
                print_memory(results["memory"])
            if "damage" in args.only:
                results["damage"] = damage(args, user)
                print_damage(results["damage"])
            if "soak" in args.only and args.soak_minutes > 0:
                loads = ["idle", "busy"] if args.soak_load == "both" else [args.soak_load]
                results["soak"] = {load: soak(args, user, load) for load in loads}
                print_soak(results["soak"])
            print_goals(results)
    finally:
        sleepers.stop()
        subprocess.run(["rm", "-rf", folder])
        with open(os.path.join(args.out, "window-cost.json"), "w") as f:
            json.dump(results, f, indent=1, ensure_ascii=False)
    print(f"\nDetails and screenshots: {args.out}")


if __name__ == "__main__":
    main()
