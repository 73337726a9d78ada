"""Side by side: the program beside btop, GNOME System Monitor and the floor
page, then with its window hidden."""

import time

from .harness import Build, Others, note, stop_builds, wait_for_web
from .procs import measure_cpu, process_table
from .report import mib, print_thread_groups, ratio
from .start import time_start


def print_side(result):
    print(f"\n== Side by side, {result['seconds']:.0f} s, interval 1 s, {result['processes']} processes "
          "on the machine")
    print(f"{'':34} {'CPU % of a core':>16} {'PSS MiB':>9}")
    for name, row in result["subjects"].items():
        print(f"{name:34} {row['cpu']['all']:16.2f} {mib(row['pss']['all']):9.1f}")
        if len(row["cpu"]) > 2:
            for kind in ("own", "web", "network", "other"):
                if kind in row["cpu"] or kind in row["pss"]:
                    print(f"  · {kind:30} {row['cpu'].get(kind, 0):16.2f} {mib(row['pss'].get(kind, 0)):9.1f}")
    print("Ratios (CPU; PSS):")
    for label, (cpu, pss) in result["ratios"].items():
        print(f"  {label:44} {cpu:6.2f}   {pss:6.2f}")
    print_thread_groups([(f"overview, {name}", result["subjects"][name]["cpu"].get("web", 0), dict(threads))
                         for name, threads in result.get("web_threads", {}).items()])
    hidden = result.get("hidden")
    if hidden:
        print(f"Window hidden (unmapped), {hidden['seconds']:.0f} s: % of a core; btop "
              f"{hidden['others']['btop']['all']:.2f}, floor page {hidden['others']['floor page']['all']:.2f} "
              "in the same span")
        print(f"  {'':16} {'whole':>7} {'own':>7} {'web':>7} {'web / its overview':>19} {'whole / btop':>13}")
        for name, row in hidden["builds"].items():
            print(f"  {name:16} {row['cpu']['all']:7.2f} {row['cpu'].get('own', 0):7.2f} "
                  f"{row['cpu'].get('web', 0):7.2f} {row['web / its overview']:19.2f} {row['whole / btop']:13.2f}")
        print_thread_groups([(f"hidden, {name}", row["cpu"].get("web", 0), row["web_threads"])
                             for name, row in hidden["builds"].items()])
    for name, start in result.get("start", {}).items():
        print(f"Start of {name} (seconds):")
        print(f"  window mapped after the spawn        {start['mapped_after_spawn']}")
        print(f"  first live figures after the map     {start['live_after_map']} "
              f"(a frame every {start['frame_ms']:.0f} ms)")
        verdict = "none" if not start["light_frames"] else (
            f"{start['light_frames']} of {start['frames']}, from {start['light_from_to'][0]} s "
            f"to {start['light_from_to'][1]} s after the map")
        print(f"  light frames (white or GTK grey) before the figures: {verdict}")
        print("  what the window showed, from (s after the map): " + ", ".join(
            f"{p['from']} {p['mean']}{' light' if p['light'] > 0.3 else ''}" for p in start["phases"]))


def side_by_side(args, user, folder):
    others = Others(user, folder)
    builds = []
    note("side by side: btop, GNOME System Monitor, the floor page, then the program"
         + (" and its variants" if len(args.builds) > 1 else ""))
    try:
        subjects = [others.btop()]
        gsm, _ = others.system_monitor()
        floor, _ = others.floor()
        subjects += [gsm, floor]
        wait_for_web(floor)
        time.sleep(5)  # the others' start over before the program's is timed
        starts = {}
        for name, path in args.builds:
            build = Build(name, path, user)
            builds.append(build)
            spawned = time.time()
            build.start("side")
            starts[name] = time_start(build, spawned)
        time.sleep(args.settle)
        for build in builds:
            build.screenshot("side-by-side.png")
        programs = [b.subject for b in builds]
        note(f"side by side: measuring for {args.seconds:g} s")
        shares, threads, wall = measure_cpu(programs + subjects, args.seconds, threads_of=programs)
        rows = {}
        for s in programs + subjects:
            pss, names = s.pss()
            rows[s.name] = {"cpu": shares[s.name], "pss": pss, "processes": names}
        hidden = hidden_window(args, builds, subjects, rows) if args.hidden_seconds > 0 else None
        ratios = {}
        f, today = rows["floor page"], rows["program"]
        for build in builds:
            p = rows[build.name]
            label = build.name
            ratios[f"{label} / btop"] = (ratio(p["cpu"]["all"], rows["btop"]["cpu"]["all"]),
                                         ratio(p["pss"]["all"], rows["btop"]["pss"]["all"]))
            ratios[f"{label} / floor page"] = (ratio(p["cpu"]["all"], f["cpu"]["all"]),
                                               ratio(p["pss"]["all"], f["pss"]["all"]))
            ratios[f"{label} web process / floor web process"] = (
                ratio(p["cpu"].get("web", 0), f["cpu"].get("web", 0)),
                ratio(p["pss"].get("web", 0), f["pss"].get("web", 0)))
            ratios[f"{label} / gnome-system-monitor"] = (
                ratio(p["cpu"]["all"], rows["gnome-system-monitor"]["cpu"]["all"]),
                ratio(p["pss"]["all"], rows["gnome-system-monitor"]["pss"]["all"]))
            if build.name != "program":
                ratios[f"{label} / program"] = (ratio(p["cpu"]["all"], today["cpu"]["all"]),
                                                ratio(p["pss"]["all"], today["pss"]["all"]))
                ratios[f"{label} web process / program web process"] = (
                    ratio(p["cpu"].get("web", 0), today["cpu"].get("web", 0)),
                    ratio(p["pss"].get("web", 0), today["pss"].get("web", 0)))
        return {"seconds": wall, "processes": len(process_table()), "subjects": rows, "ratios": ratios,
                "builds": [b.name for b in builds],
                "web_threads": {name: sorted(t.items(), key=lambda item: -item[1]) for name, t in threads.items()},
                "start": starts, "hidden": hidden}
    finally:
        stop_builds(builds)
        others.stop()


def hidden_window(args, builds, others, shown):
    """Every build's window unmapped (xdotool windowunmap: with no window
    manager that is all a minimised or hidden window is to the program) for
    --hidden-seconds, measured beside the others, then mapped again. The
    program still collects and the page still stores each sample; what it
    should no longer do is draw. `shown` is the side-by-side rows, taken
    just before with the windows on the overview."""
    note(f"hidden: every window unmapped, measuring for {args.hidden_seconds:g} s")
    for build in builds:
        build.xdotool("windowunmap", "--sync", str(build.window))
    try:
        time.sleep(3)  # the page hears of it and its last frame is over
        programs = [b.subject for b in builds]
        shares, threads, wall = measure_cpu(programs + others, args.hidden_seconds, threads_of=programs)
    finally:
        for build in builds:
            build.xdotool("windowmap", "--sync", str(build.window))
    time.sleep(2)
    for build in builds:
        build.screenshot("shown-again.png")
    btop = shares["btop"]["all"]
    rows = {}
    for build in builds:
        cpu = shares[build.name]
        rows[build.name] = {
            "cpu": cpu, "web_threads": threads[build.name],
            "web / its overview": ratio(cpu.get("web", 0), shown[build.name]["cpu"].get("web", 0)),
            "whole / btop": ratio(cpu["all"], btop)}
    return {"seconds": wall, "builds": rows, "others": {s.name: shares[s.name] for s in others}}
