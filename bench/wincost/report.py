"""Helpers for the printed figures, and the figures against the goals."""

import statistics

from .procs import thread_groups


def mib(kib):
    return kib / 1024


def ratio(a, b):
    return a / b if b else float("nan")


def mb(kib):
    return kib * 1024 / 1e6


def print_thread_groups(rows):
    """(label, web process CPU, {thread name: share}) rows as one table of
    thread groups, each in % of a core and JIT and GC also as a share of
    the web process."""
    print("The web process by thread group, % of a core (JIT and GC also as % of the web process):")
    print(f"  {'':30} {'web':>6} {'main':>6} {'JIT':>6} {'GC':>6} {'comp.':>6} {'other':>6} "
          f"{'JIT %':>6} {'GC %':>6}")
    for label, web, threads in rows:
        g = thread_groups(threads)
        total = sum(g.values()) or float("nan")
        print(f"  {label:30} {web:6.2f} {g['main']:6.2f} {g['JIT']:6.2f} {g['GC']:6.2f} {g['compositing']:6.2f} "
              f"{g['other']:6.2f} {g['JIT'] / total * 100:6.1f} {g['GC'] / total * 100:6.1f}")


def print_goals(results):
    """Each build's figures against the dashboard's goals, for a quick read."""
    rows = []
    side = results.get("side_by_side")
    view_builds = (results.get("views") or {}).get("builds", {})
    names = side["builds"] if side else list(view_builds) or list(results.get("start") or {})
    for build in names:
        tag = "" if build == "program" else f"[{build}] "
        if side:
            p = side["subjects"][build]
            start = side["start"][build]
            rows.append((f"{tag}whole program CPU / btop's", side["ratios"][f"{build} / btop"][0], 2.3))
            rows.append((f"{tag}web process CPU / floor page's",
                         side["ratios"][f"{build} web process / floor web process"][0], 1.4))
            rows.append((f"{tag}whole program kernel PSS, MB, beside the others (no goal)",
                         p["pss"]["all"] * 1024 / 1e6, None))
            if start["live_after_map"] is not None and not results.get("start"):
                rows.append((f"{tag}first live figures after the map, s", start["live_after_map"], 1.35))
            rows.append((f"{tag}light frames before the first figures", start["light_frames"], 0))
            hidden = (side.get("hidden") or {}).get("builds", {}).get(build)
            if hidden:
                rows.append((f"{tag}hidden: web process, % of a core", hidden["cpu"].get("web", 0), 0.5))
                rows.append((f"{tag}hidden: web process / its overview figure", hidden["web / its overview"], 0.2))
                rows.append((f"{tag}hidden: whole program / btop's", hidden["whole / btop"], 1))
        timed = (results.get("start") or {}).get(build)
        if timed and timed["median"] is not None:
            count = len(timed["live_after_map"])
            rows.append((f"{tag}first live figures after the map, median of {count} starts, s", timed["median"], 1.15))
            if timed["highest"] is not None:
                rows.append((f"{tag}first live figures after the map, highest of {count}, s", timed["highest"], 1.35))
            rows.append((f"{tag}starts not within 1.35 s", count - timed["within_limit"], 0))
        memory_rows = (results.get("memory") or {}).get("builds", {}).get(build)
        if memory_rows:
            setting, row = next(iter(memory_rows.items()))
            rows.append((f"{tag}whole program PSS, MB, as users' tools show it ({setting})",
                         mb(row["sums"]["all"]["Pss_user"]), 260))
        view_rows = view_builds.get(build)
        if view_rows:
            views = {name: row for name, row in view_rows.items() if "web_cpu" in row}
            overview = views["overview"]["web_cpu"]
            for tab in ("cpu", "memory"):
                if tab in views:
                    rows.append((f"{tag}{tab} tab / overview, web process CPU", ratio(views[tab]["web_cpu"], overview),
                                 1.3))
            others = [(row["web_cpu"], name) for name, row in views.items() if name not in ("overview", "cpu", "memory")]
            if others:
                worst = max(others)
                rows.append((f"{tag}busiest other view ({worst[1]}) / overview, web process CPU",
                             ratio(worst[0], overview), 1.3))
            if side and "cpu" in views:
                rows.append((f"{tag}whole program on the CPU tab / btop's (btop of the side-by-side span)",
                             ratio(views["cpu"]["all_cpu"], side["subjects"]["btop"]["cpu"]["all"]), 3.0))
            drawn = [ms for name, row in view_rows.items() if name != "theme switch" for ms in row.get("drawn_ms", [])]
            if drawn:
                rows.append((f"{tag}tab and page switches, click to drawn, median ms", statistics.median(drawn), 150))
                rows.append((f"{tag}tab and page switches, click to drawn, highest ms", max(drawn), 300))
            themes = (view_rows.get("theme switch") or {}).get("drawn_ms")
            if themes:
                rows.append((f"{tag}theme switch, click to drawn, median ms", statistics.median(themes), 90))
    for load, per_build in (results.get("soak") or {}).items():
        for build, row in per_build.items():
            tag = "" if build == "program" else f"[{build}] "
            rows.append((f"{tag}soak {load}: web anonymous memory, end / 2 min",
                         ratio(row["at_end"], row["at_2_min"]), 1.1))
    if rows:
        print("\n== Against the goals")
        for label, value, limit in rows:
            if limit is None:
                print(f"  {label:74} {value:8.2f}")
                continue
            verdict = "met" if value <= limit else f"missed by {value / limit:.2f}×" if limit else "missed"
            print(f"  {label:74} {value:8.2f}  (at most {limit:g}: {verdict})")
