"""The soak: the web process's memory over a long run."""

import time

from .harness import BusyCores, note, start_builds, stop_builds
from .procs import smaps_rollup
from .report import mib, ratio


def print_soak(result):
    print("\n== Soak: the web process's anonymous memory (smaps_rollup Anonymous)")
    for load, per_build in result.items():
        for build, row in per_build.items():
            print(f"  {load:5} {build:12} {row['minutes']:g} min: {mib(row['at_2_min']):.1f} MiB at 2 min, "
                  f"{mib(row['at_end']):.1f} MiB at the end, ratio {ratio(row['at_end'], row['at_2_min']):.3f}")


def soak(args, user, load):
    """Every build at once, idle or beside busy loops on half the cores."""
    note(f"soak, {load}: {args.soak_minutes:g} minutes")
    busy = BusyCores() if load == "busy" else None
    builds = []
    try:
        builds = start_builds(args, user, f"soak-{load}")
        started = time.time()
        samples = {b.name: [] for b in builds}
        end = args.soak_minutes * 60
        while True:
            elapsed = time.time() - started
            for build in builds:
                anon = sum(smaps_rollup(pid).get("Anonymous", 0) for pid in build.subject.web_pids())
                samples[build.name].append((round(elapsed, 1), anon))
            if elapsed >= end:
                break
            time.sleep(min(10, max(0.0, end - elapsed)))
    finally:
        stop_builds(builds)
        if busy:
            busy.stop()
    result = {}
    for name, rows in samples.items():
        at_2 = next((anon for t, anon in rows if t >= 120), rows[-1][1])
        result[name] = {"minutes": args.soak_minutes, "at_2_min": at_2, "at_end": rows[-1][1], "samples": rows}
    return result
