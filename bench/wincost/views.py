"""Every tab and page: the web process's CPU on each and the switches."""

import statistics
import time

from .harness import cw, note, start_builds, stop_builds
from .procs import measure_cpu
from .report import print_thread_groups, ratio
from .screen import time_switch


def print_views(result):
    print(f"\n== Tabs and pages: the web process, {result['seconds']:.0f} s on each; switches into each view, "
          "click to first change and to drawn (median, highest)")
    frame_ms = []
    for build, views_of in result["builds"].items():
        if len(result["builds"]) > 1:
            print(f"{build}:")
        print(f"{'':12} {'CPU %':>7} {'× overview':>11} {'first change ms':>16} {'drawn ms':>12}")
        overview = views_of["overview"]["web_cpu"]
        for name, row in views_of.items():
            cpu_text = f"{row['web_cpu']:7.2f} {ratio(row['web_cpu'], overview):11.2f}" if "web_cpu" in row else f"{'':19}"
            drawn = row.get("drawn_ms") or []
            first = row.get("first_change_ms") or []
            drawn_text = f"{statistics.median(drawn):.0f}, {max(drawn):.0f}" if drawn else "-"
            first_text = f"{statistics.median(first):.0f}, {max(first):.0f}" if first else "-"
            note = f"  ({row['unchanged']} switches changed nothing within 10 s)" if row.get("unchanged") else ""
            if "exited" in row:
                last = (row["exited"].strip().splitlines() or [""])[-1][:200]
                note += f"  (the program had exited: {last})"
            print(f"{name:12} {cpu_text} {first_text:>16} "
                  f"{drawn_text:>12}{note}")
            frame_ms.extend(row.get("frame_ms", []))
    print("  (the overview's switches are those back from the settings page; one frame grabbed every "
          f"{statistics.median(frame_ms) if frame_ms else float('nan'):.0f} ms, the timings' resolution)")
    print_thread_groups([(f"{view}, {build}", row["web_cpu"], row.get("web_threads", {}))
                         for build, views_of in result["builds"].items() for view, row in views_of.items()
                         if "web_cpu" in row])


VIEWS = [("overview", "PAGE_TAB", "总览"), ("cpu", "PAGE_TAB", "CPU"), ("memory", "PAGE_TAB", "内存"),
         ("network", "PAGE_TAB", "网络"), ("disk", "PAGE_TAB", "磁盘"), ("alert rules", "MENU_ITEM", "告警"),
         ("settings", "MENU_ITEM", "设置")]
BACK_TO_MONITOR = ("MENU_ITEM", "监控大盘")
# The settings page's theme choices (radio buttons), light first: the page
# starts dark, and every round of switches ends where it began.
THEMES = (("light theme", "亮色"), ("dark theme", "暗色"))


def find_targets(args, user):
    if not hasattr(args, "targets"):
        args.targets = read_targets(args, user)
    return args.targets


def read_targets(args, user):
    """Screen points of every tab and menu item and of the theme choices,
    and the content area below
    the tab bar and right of the side bar, read once through the
    accessibility service. The measured runs go without it: its bridge
    costs the web process CPU of its own."""
    with cw.PageReader(user) as page:
        run = user.start(args.program, env=page.env, name="layout")
        window = run.wait_window()
        wanted = VIEWS + [("monitor", *BACK_TO_MONITOR)]
        deadline = time.time() + 60
        while True:
            points, edges = {}, {"PAGE_TAB": 0, "MENU_ITEM": 0}
            for role in ("PAGE_TAB", "MENU_ITEM"):
                for node in page.nodes(role) or []:
                    label = node["name"].strip() or node["text"].strip()
                    x, y, w, h = node["box"]
                    for view, r, wanted_label in wanted:
                        if r == role and (label == wanted_label or label.endswith(" " + wanted_label)) and w > 0:
                            points[view] = (x + w // 2, y + h // 2)
                            edges[role] = max(edges[role], y + h if role == "PAGE_TAB" else x + w)
            if len(points) == len(wanted):
                break
            if time.time() > deadline:
                raise RuntimeError(f"tabs and menu items not found, only {sorted(points)}")
            time.sleep(0.5)
        cw.click(*points["settings"])
        while not all(name in points for name, _ in THEMES):
            for node in page.nodes("RADIO_BUTTON") or []:
                label = node["name"].strip() or node["text"].strip()
                x, y, w, h = node["box"]
                for name, wanted_label in THEMES:
                    if label == wanted_label and w > 0:
                        points[name] = (x + w // 2, y + h // 2)
            if time.time() > deadline:
                raise RuntimeError("the theme choices of the settings page not found")
            time.sleep(0.5)
        geometry = cw.window_geometry(window)
        run.kill()
    x, y = int(geometry["X"]), int(geometry["Y"])
    right, bottom = x + int(geometry["WIDTH"]), y + int(geometry["HEIGHT"])
    left, top = edges["MENU_ITEM"] + 4, edges["PAGE_TAB"] + 4
    return points, (left, top, right - left, bottom - top)


TABS = ("overview", "cpu", "memory", "network", "disk")


def views(args, user):
    """Every tab and page: the web process's CPU on each (first round), and
    the time of each switch into it (every round), for every build at once.
    The switch's frames are taken of the content area only, so the tab
    bar's sliding underline and the menu's highlight do not count as the
    view's drawing. Coming back from the settings page to the monitoring
    page shows the overview: that switch is the overview's time."""
    note("views: finding the tabs and menu items")
    points, content = find_targets(args, user)
    builds = start_builds(args, user, "views")
    try:
        time.sleep(args.settle)
        rows = {b.name: {} for b in builds}
        where = {b.name: {"page": "monitor", "tab": "overview"} for b in builds}

        def go(build, view):
            here = where[build.name]
            if view not in TABS:
                here["page"] = view
                return time_switch(build.screen, content, points[view])
            timings = None
            if here["page"] != "monitor":
                timings = time_switch(build.screen, content, points["monitor"])
                here.update(page="monitor", tab="overview")
            if here["tab"] != view:
                timings = time_switch(build.screen, content, points[view])
                here["tab"] = view
            return timings

        for rnd in range(max(1, args.switch_rounds)):
            for view, _, _ in VIEWS:
                note(f"views: round {rnd + 1}, {view}")
                for build in builds:
                    timings = go(build, view)
                    row = rows[build.name].setdefault(view, {"first_change_ms": [], "drawn_ms": []})
                    if timings:
                        row.setdefault("frame_ms", []).append(round(timings[2] * 1000, 1))
                    if timings and timings[0] is not None:
                        row["first_change_ms"].append(round(timings[0] * 1000))
                        row["drawn_ms"].append(round(timings[1] * 1000))
                    elif timings:
                        row["unchanged"] = row.get("unchanged", 0) + 1
                if rnd == 0:
                    time.sleep(5)  # the view's histories and charts in place
                    for build in builds:
                        build.screenshot(f"view-{view.replace(' ', '-')}.png")
                    programs = [b.subject for b in builds]
                    shares, threads, wall = measure_cpu(programs, args.view_seconds, threads_of=programs)
                    for build in builds:
                        row = rows[build.name][view]
                        row["web_cpu"] = shares[build.name].get("web", 0.0)
                        row["all_cpu"] = shares[build.name]["all"]
                        row["web_threads"] = threads[build.name]
                        row["seconds"] = wall
                else:
                    time.sleep(1.5)
        # Every build is on the settings page now: the theme switches, timed
        # over the whole window, which all changes colour.
        for rnd in range(max(1, args.switch_rounds)):
            for name, _ in THEMES:
                note(f"views: round {rnd + 1}, {name}")
                for build in builds:
                    if build.run.proc.poll() is not None:
                        # Keep what the other builds measured; say why this one has no figures.
                        rows[build.name].setdefault("theme switch", {})["exited"] = build.run.stderr()[-2000:]
                        continue
                    first, drawn, period = time_switch(build.screen, build.box(), points[name])
                    row = rows[build.name].setdefault("theme switch", {"first_change_ms": [], "drawn_ms": []})
                    row.setdefault("frame_ms", []).append(round(period * 1000, 1))
                    if first is None:
                        row["unchanged"] = row.get("unchanged", 0) + 1
                    else:
                        row["first_change_ms"].append(round(first * 1000))
                        row["drawn_ms"].append(round(drawn * 1000))
                time.sleep(1.5)
    finally:
        stop_builds(builds)
    return {"seconds": args.view_seconds, "builds": rows, "content_box": content}
