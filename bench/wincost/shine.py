"""The bars' shine: the chart tabs with it and without it."""

import os
import time

import page_variant

from .harness import note, start_builds, stop_builds
from .procs import measure_cpu
from .report import print_thread_groups
from .views import find_targets


# Hides the CPU and memory bars' shine, whichever element draws it: the
# progress bar's own "active" highlight or one the page adds inside its
# usage-bar box. Only for the benchmark's no-shine copies (page_variant.py).
NO_SHINE = (".ant-progress-status-active *::before, .ant-progress-status-active *::after, "
            ".usage-bar *::before, .usage-bar *::after, .usage-bar [class*=shine] "
            "{ display: none !important; animation: none !important; }")


def print_shine(result):
    print(f"\n== The CPU and memory tabs with and without the bars' shine, {result['seconds']:.0f} s each, "
          "% of a core, all at once")
    print(f"  {'':24} {'':8} {'whole':>7} {'own':>7} {'web':>7}   bar repaints seen in 2.4 s")
    for with_, without in result["pairs"]:
        for tab in SHINE_TABS:
            a, b = result["builds"][with_][tab]["cpu"], result["builds"][without][tab]["cpu"]
            for label in (with_, without):
                row, seen = result["builds"][label][tab]["cpu"], result["builds"][label][tab]["bar_changes"]
                print(f"  {label:24} {tab:8} {row['all']:7.2f} {row.get('own', 0):7.2f} {row.get('web', 0):7.2f}"
                      f"   {seen}")
            if result["builds"][without][tab]["bar_changes"] > 4:
                print(f"  !! {without} still repaints its bar: --no-shine-style may no longer match the shine")
            print(f"  {'  the shine costs':24} {tab:8} {a['all'] - b['all']:7.2f} "
                  f"{a.get('own', 0) - b.get('own', 0):7.2f} {a.get('web', 0) - b.get('web', 0):7.2f}")
    print_thread_groups([(f"{tab}, {name}", row["cpu"].get("web", 0), row["web_threads"])
                         for name, tabs in result["builds"].items() for tab, row in tabs.items()])


SHINE_TABS = ("cpu", "memory")
# The full-width bar of the CPU and memory tabs on the screen (x, y, w, h).
SHINE_BAR = (253, 286, 1100, 10)


def bar_changes(build, seconds=2.4, pace=0.05):
    """How many times the bar's pixels changed over one shine period,
    grabbed every `pace` seconds. A live figure moves the bar about once a
    second; the shine moves it several times a second."""
    previous, changes, end = None, 0, time.time() + seconds
    while time.time() < end:
        frame = build.screen.grab(SHINE_BAR).data
        changes += previous is not None and frame != previous
        previous = frame
        time.sleep(pace)
    return changes


def shine(args, user):
    """The CPU and memory tabs, where the bars' shine runs, with it and
    without it: every build beside a copy of itself whose page hides the
    shine (page_variant.py adds --no-shine-style), all at once, the same
    tab in each."""
    copies = []
    for name, path in args.builds:
        out = os.path.join(args.out, f"no-shine-{name}")
        note(f"shine: a copy of {name} without the shine in {out}")
        copies.append((f"{name}-no-shine", page_variant.make(path, out, args.no_shine_style)))
    points, content = find_targets(args, user)
    pairs = [pair for build in args.builds for pair in (build, copies[args.builds.index(build)])]
    builds = start_builds(args, user, "shine", which=pairs)
    rows = {}
    try:
        time.sleep(args.settle)
        for tab in SHINE_TABS:
            note(f"shine: the {tab} tab, measuring for {args.view_seconds:g} s")
            for build in builds:
                build.screen.click(*points[tab])
            time.sleep(5)
            changes = {}
            for build in builds:
                build.screenshot(f"shine-{tab}.png")
                changes[build.name] = bar_changes(build)
            programs = [b.subject for b in builds]
            shares, threads, wall = measure_cpu(programs, args.view_seconds, threads_of=programs)
            for build in builds:
                rows.setdefault(build.name, {})[tab] = {"cpu": shares[build.name], "web_threads": threads[build.name],
                                                        "seconds": wall, "bar_changes": changes[build.name]}
    finally:
        stop_builds(builds)
    return {"seconds": args.view_seconds, "style": args.no_shine_style,
            "pairs": [(name, f"{name}-no-shine") for name, _ in args.builds], "builds": rows}
