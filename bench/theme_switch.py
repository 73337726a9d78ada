"""The theme part of bench/window_cost.py: how long a theme choice on the
settings page takes from the click to the page drawn in the other theme,
for every build at once, each on its own screen.

The settings page is opened in every build, then its "亮色" and "暗色"
choices are clicked in turn, --theme-rounds times each. Each switch is timed
as the views part times a tab switch (window_cost.time_switch) over the
content area right of the side bar: the whole page changes its colours, the
side bar included, so the content area's last change is the page's."""

import statistics
import time

import corvanta_window as cw

CHOICES = ("亮色", "暗色")


def read_points(bench, args, user, settings_point):
    """Screen points of the two theme choices on the settings page, read
    once through the accessibility service, as the views part reads its
    tabs."""
    with cw.PageReader(user) as page:
        run = user.start(args.program, env=page.env, name="theme-layout")
        run.wait_window()
        deadline = time.time() + 60
        points = {}
        clicked = False
        while len(points) < len(CHOICES):
            if time.time() > deadline:
                raise RuntimeError(f"theme choices not found, only {sorted(points)}")
            if not clicked and page.nodes("MENU_ITEM"):
                cw.click(*settings_point)
                clicked = True
            for node in page.nodes("RADIO_BUTTON") or []:
                label = (node["name"] or node["text"]).strip()
                x, y, w, h = node["box"]
                if label in CHOICES and w > 0:
                    points[label] = (x + w // 2, y + h // 2)
            time.sleep(0.5)
        run.kill()
    return points


def theme_switches(bench, args, user):
    """Every build on its settings page, the theme switched back and forth;
    the times of each switch, per build."""
    bench.note("theme: finding the settings page's theme choices")
    targets, content = bench.find_targets(args, user)
    points = read_points(bench, args, user, targets["settings"])
    builds = bench.start_builds(args, user, "theme")
    try:
        time.sleep(args.settle)
        rows = {b.name: {"first_change_ms": [], "drawn_ms": [], "unchanged": 0} for b in builds}
        for build in builds:
            bench.time_switch(build.screen, content, targets["settings"])
        time.sleep(2)  # the settings page's own answer in place
        for rnd in range(max(1, args.theme_rounds)):
            for choice in CHOICES:
                bench.note(f"theme: round {rnd + 1}, {choice}")
                for build in builds:
                    first, drawn, _ = bench.time_switch(build.screen, content, points[choice])
                    row = rows[build.name]
                    if first is None:
                        row["unchanged"] += 1
                    else:
                        row["first_change_ms"].append(round(first * 1000))
                        row["drawn_ms"].append(round(drawn * 1000))
                time.sleep(0.5)
        for build in builds:
            build.screenshot("theme-dark.png")
    finally:
        bench.stop_builds(builds)
    return {"rounds": args.theme_rounds, "builds": rows}


def print_theme(result):
    print("\n== Theme switch on the settings page, click to drawn (ms)")
    base = None
    for name, row in result["builds"].items():
        drawn = row["drawn_ms"]
        if not drawn:
            print(f"  {name:24} no switch seen ({row['unchanged']} unchanged)")
            continue
        median = statistics.median(drawn)
        base = base or median
        extra = f"  ({median / base:.2f} × program)" if name != "program" else ""
        print(f"  {name:24} median {median:6.0f}  highest {max(drawn):6.0f}  "
              f"first change median {statistics.median(row['first_change_ms']):5.0f}  "
              f"n={len(drawn)}{' unchanged ' + str(row['unchanged']) if row['unchanged'] else ''}{extra}")
