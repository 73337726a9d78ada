"""The start: from the window's map to the first live figures."""

import json
import os
import statistics
import time

from .harness import Build, note
from .procs import process_table, tree
from .screen import PACE, changed_share, colour_pixels, light_share, mean_colour, signature


# The overview's CPU and memory dials in the dark theme, as the window tests
# find them (screen boxes of the window centred on the 1600x1000 screen), and
# their arcs' colours: both arcs drawn means live figures are on screen.
DIALS = [((309, 388, 101, 100), "#53a660"), ((707, 388, 101, 100), "#1668dc")]


def time_start(build, spawned, timeout=60):
    """From the spawn: when the window maps, what it shows from then on
    (phases: a new one wherever a fifth of the window changes at once), when
    the dials show live figures, and the light frames seen before that."""
    run, screen = build.run, build.screen
    helpers = {}
    while True:
        watch_helpers(run.pid, helpers)
        ids = build.window_ids()
        if ids:
            mapped = time.time()
            break
        if time.time() - spawned > timeout or run.proc.poll() is not None:
            raise RuntimeError(f"the window of {build.name} did not show:\n" + run.stderr()[-2000:])
        time.sleep(0.01)
    build.window = ids[0]
    box = build.box()
    frames, phases = 0, []
    light, phase_thumb, live = [], None, None
    while time.time() - mapped < timeout:
        now = time.time() - mapped
        watch_helpers(run.pid, helpers)
        frame = screen.grab(box)
        pixels = frame.grid()
        frames += 1
        share = light_share(pixels)
        if share > 0.3:
            light.append(now)
        sig = signature(frame)
        if phase_thumb is None or changed_share(phase_thumb, sig) > 0.2:
            phases.append({"from": round(now, 3), "mean": mean_colour(pixels), "light": round(share, 2)})
            phase_thumb = sig
        if all(colour_pixels(frame, (b[0] - box[0], b[1] - box[1], b[2], b[3]), c) >= 8 for b, c in DIALS):
            live = now
            break
        time.sleep(PACE)
    return {"mapped_after_spawn": round(mapped - spawned, 3),
            "live_after_map": None if live is None else round(live, 3),
            "frame_ms": round((time.time() - mapped) / max(1, frames) * 1000, 1),
            "frames": frames, "phases": phases, "light_frames": len(light),
            "light_from_to": [round(light[0], 3), round(light[-1], 3)] if light else None,
            "window_box": box,
            "timeline": timeline(run, spawned, mapped, helpers)}


# Clock ticks since boot, as /proc/PID/stat gives a process's start, on the
# wall clock: the boot clock's reading now against time.time().
TICKS = os.sysconf("SC_CLK_TCK")


def boot_to_wall(ticks):
    return time.time() - time.clock_gettime(time.CLOCK_BOOTTIME) + ticks / TICKS


def watch_helpers(pid, seen):
    """Notes every process below the program (web, network process, the
    sandbox's helpers) with its exact start, read from /proc: polling only
    has to find it alive once."""
    for child, (name, _, _) in tree(pid, process_table()).items():
        if child == pid or child in seen:
            continue
        try:
            with open(f"/proc/{child}/stat") as f:
                started = int(f.read().rsplit(") ", 1)[1].split()[19])
        except (OSError, ValueError, IndexError):
            continue
        seen[child] = (name, boot_to_wall(started))


def log_time(record):
    """A record's local time stamp ("2026-12-15 03:44:01.123456") as an epoch:
    the program runs in the bench's own time zone."""
    stamp = record.get("ts") or record.get("time", "")
    stamp = stamp.replace("T", " ")[:26]
    try:
        return time.mktime(time.strptime(stamp[:19], "%Y-%m-%d %H:%M:%S")) + float("0" + stamp[19:26])
    except ValueError:
        return None


def timeline(run, spawned, mapped, helpers):
    """What happened when, in seconds after the map: the processes the
    program started, the scheduler's start and each collection run (its
    collectors' metric records: the page gets the run when the last one
    ends), and, from a build that writes them, trace lines ("TRACE <epoch>
    <what>") on the standard error: a build instrumented by hand to write
    them for the window's making, the page's load, script, render and each
    delivery of data."""
    events = [(t, "process " + name) for name, t in helpers.values()]
    runs = []
    for line in run.stdout().splitlines():
        try:
            record = json.loads(line)
        except ValueError:
            continue
        when = log_time(record)
        if when is None:
            continue
        if record.get("msg") == "Scheduler restarted":
            events.append((when, "scheduler started"))
        elif record.get("msg") == "[METRIC_DATA]":
            if not runs or when - runs[-1][-1] > 0.5:
                runs.append([when])
            else:
                runs[-1].append(when)
    for i, stamps in enumerate(runs):
        events.append((max(stamps), f"run {i + 1} ended ({len(stamps)} collectors)"))
    for line in run.stderr().splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[0] == "TRACE":
            events.append((float(parts[1]), parts[2].strip()))
    events.append((spawned, "spawn"))
    return [(round(t - mapped, 3), what) for t, what in sorted(events) if t - mapped < 5]


# The goal for the first live figures: the second collection run, which
# comes about a second after the map, drawn at once.
START_LIMIT = 1.35


def starts(args, user):
    """Each build started --starts times and timed from the map to its first
    live figures. Every start is alike: a screen of its own, nothing else
    drawing on it, the build's own home folder as the untimed start before
    left it (settings written, the web view's data folders made), and the
    builds in turn, the first of each round a different one, so a build is
    never the one that always starts first."""
    note(f"start: {args.starts} timed starts of each build, after one untimed")
    timed = {name: [] for name, _ in args.builds}
    for rnd in range(args.starts + 1):
        shift = rnd % len(args.builds)
        for name, path in args.builds[shift:] + args.builds[:shift]:
            build = Build(name, path, user)
            try:
                spawned = time.time()
                build.start("start")
                timing = time_start(build, spawned)
            finally:
                build.stop()
            if rnd:
                timed[name].append(timing)
            time.sleep(1)  # the ended build's processes gone before the next
    return {name: summary(rows) for name, rows in timed.items()}


def summary(rows):
    live = [row["live_after_map"] for row in rows]
    seen = [t for t in live if t is not None]
    return {"live_after_map": live,
            "median": round(statistics.median(seen), 3) if seen else None,
            "highest": max(seen) if len(seen) == len(live) and seen else None,
            "within_limit": sum(1 for t in seen if t <= START_LIMIT),
            "spawn_to_live": [None if row["live_after_map"] is None
                              else round(row["mapped_after_spawn"] + row["live_after_map"], 3) for row in rows],
            "painted_after_map": [first_frame(row, (UNDRAWN,)) for row in rows],
            "document_after_map": [first_frame(row, (UNDRAWN, WINDOW_BACKGROUND)) for row in rows],
            "mapped_after_spawn": [row["mapped_after_spawn"] for row in rows],
            "light_frames": sum(row["light_frames"] for row in rows),
            "starts": rows}


# The window's own background before the page draws, and an X window no one
# has drawn into yet.
WINDOW_BACKGROUND, UNDRAWN = "#1b2636", "#000000"


def first_frame(row, skip):
    """When the window first showed something other than the colours in
    `skip`: None when the figures came first."""
    for phase in row["phases"]:
        if phase["mean"] not in skip:
            return phase["from"]
    return None


def first_event(start, prefix):
    """When the start's timeline first shows an event that begins with
    `prefix`, after the map."""
    return next((t for t, what in start["timeline"] if what.startswith(prefix)), None)


def print_starts(result, timelines=False):
    print(f"\n== Start: the window's map to the first live figures, s (goal: median at most 1.15, "
          f"every start within {START_LIMIT})")
    for name, row in result.items():
        live = ", ".join("—" if t is None else f"{t:.2f}" for t in row["live_after_map"])
        page = ", ".join("—" if t is None else f"{t:.2f}" for t in row["document_after_map"])
        painted = ", ".join("—" if t is None else f"{t:.2f}" for t in row["painted_after_map"])
        print(f"{name:24} median {row['median']}, highest {row['highest']}, "
              f"{row['within_limit']} of {len(row['live_after_map'])} within {START_LIMIT}")
        print(f"  {'each start':22} {live}")
        whole = [t for t in row["spawn_to_live"] if t is not None]
        if whole:
            print(f"  {'from the spawn':22} median {statistics.median(whole):.2f}, highest {max(whole):.2f}; "
                  f"the map after {statistics.median(row['mapped_after_spawn']):.2f} (median)")
        print(f"  {'window painted':22} {painted}")
        print(f"  {'page first drawn':22} {page}")
        for label, what in (("web process started", "process WebKitWebProces"),
                            ("collection run 2 ended", "run 2 ended")):
            seen = [first_event(start, what) for start in row["starts"]]
            print(f"  {label:22} " + ", ".join("—" if t is None else f"{t:.2f}" for t in seen))
        if row["light_frames"]:
            print(f"  light frames before the figures: {row['light_frames']}")
        if timelines:
            for i, start in enumerate(row["starts"]):
                print(f"  start {i + 1}: figures at {start['live_after_map']}, "
                      f"page first drawn at {first_frame(start, (UNDRAWN, WINDOW_BACKGROUND))}")
                for t, what in start["timeline"]:
                    print(f"    {t:+7.3f} {what}")
