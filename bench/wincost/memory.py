"""Memory as users' tools show it."""

import os
import signal
import subprocess
import time

from .harness import Others, cw, die_with_parent, note, wait_for_web
from .procs import Subject, kind_of, memory_of, pss_among, pss_without, tree
from .report import mb


def print_memory(result):
    print(f"\n== Memory as users' tools show it: each build alone beside htop, btop and GNOME System Monitor, "
          f"read {result['at']:g} s after its start; MB (10^6 bytes), summed over the program, its web and its "
          "network process")
    for setting, text in result["settings"].items():
        print(f"  {setting}: {text}")
    print("  PSS: each resident page split among the processes that map it, as the kernel does, but leaving out other\n"
          "  WebKit users (other windows on a shared machine): what a user's tool (smem, htop's PSS) reads on a machine\n"
          "  where the program is the one WebKit application. alone: split among the program and the three tools only,\n"
          "  the most such a tool could read. kernel: /proc's PSS of the moment, with every other process here\n"
          "  (elsewhere: how many other processes map WebKitGTK now). RSS: btop's and htop's figure; RSS-shared:\n"
          "  GNOME System Monitor's \"Memory\".")
    print(f"  {'':26} {'PSS':>7} {'· own':>7} {'· web':>7} {'· net':>7} {'alone':>7} {'kernel':>7} {'elsewhere':>9} "
          f"{'RSS':>7} {'RSS-shared':>10}")
    for build, settings in result["builds"].items():
        for setting, row in settings.items():
            sums = row["sums"]
            a = sums.get("all", {})
            print(f"  {build + ', ' + setting:26} {mb(a.get('Pss_user', 0)):7.1f} "
                  + " ".join(f"{mb(sums.get(k, {}).get('Pss_user', 0)):7.1f}" for k in ("own", "web", "network"))
                  + f" {mb(a.get('Pss_among', 0)):7.1f} {mb(a.get('Pss', 0)):7.1f} {row['webkit_elsewhere']:9d}"
                  f" {mb(a.get('Rss', 0)):7.1f} {mb(a.get('RssAnon', 0)):10.1f}")
            print(f"  {'':26} on the way (s: alone, kernel): "
                  + ", ".join(f"{t}: {mb(v):.0f}, {mb(k):.0f}" for t, v, k in row["series"]))


# How the memory part starts the program: the harness's environment (as the
# other parts and the window tests run it), then one change at a time
# towards a desktop session's.
MEMORY_SETTINGS = {
    "harness": "as the other parts: WEBKIT_DISABLE_COMPOSITING_MODE=1, no session bus, NO_AT_BRIDGE=1",
    "compositing": "WebKit's compositing mode left on (no WEBKIT_DISABLE_COMPOSITING_MODE)",
    "session": "a D-Bus session bus (with the accessibility bus on demand) and the accessibility bridge on",
    "desktop": "both: compositing mode on, a session bus and the accessibility bridge",
    "beside-floor": "the harness's environment, with the floor page's WebKit processes running too",
}


def memory(args, user, folder):
    """The program's memory as a user's tools show it: each build alone
    (no floor page, no other build) beside htop, btop and GNOME System
    Monitor, read --memory-at seconds after its start, summed over the
    processes such a tool puts under it: the program and the WebKit web and
    network processes it started. PSS shares each shared page among all the
    processes that map it, so what runs beside the program moves its PSS:
    the floor page or another helper's window, both WebKit, take tens of MB
    off it. The figure for the goal leaves other WebKit users out;
    RSS (btop's and htop's figure) and RSS less the shared pages (GNOME
    System Monitor's "Memory") are printed beside it. One run per build and
    per --memory-settings, one after the other, and the program's figures
    every 10 s on the way."""
    settings = [name for name in args.memory_settings.split(",") if name]
    unknown = [name for name in settings if name not in MEMORY_SETTINGS]
    if unknown:
        raise SystemExit(f"--memory-settings: unknown {unknown}; known: {', '.join(MEMORY_SETTINGS)}")
    others = Others(user, folder)
    rows = {}
    note("memory: htop, btop and GNOME System Monitor")
    try:
        beside = [others.htop(), others.btop(), others.system_monitor()[0]]
        time.sleep(5)
        for name, path in args.builds:
            for setting in settings:
                note(f"memory: {name}, {setting}, read at {args.memory_at:g} s")
                rows.setdefault(name, {})[setting] = memory_run(args, user, others, beside, name, path, setting)
        beside_rows = {s.name: sum_memory(s) for s in beside}
    finally:
        others.stop()
    return {"at": args.memory_at, "builds": rows, "beside": beside_rows,
            "settings": {name: MEMORY_SETTINGS[name] for name in settings}}


def sum_memory(subject):
    """KiB figures summed by kind (own, web, network, other, all) over the
    subject's processes."""
    sums = {}
    for pid, (name, _, _) in tree(subject.root_pid).items():
        figures = memory_of(pid)
        for kind in (kind_of(name, subject.root_pid, pid), "all"):
            row = sums.setdefault(kind, {})
            for key, value in figures.items():
                row[key] = row.get(key, 0) + value
    return sums


def webkit_elsewhere(own):
    """The processes on the machine, outside `own` (pids), that map
    WebKitGTK's library: each one shares its pages with the program."""
    found = set()
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) not in own:
            try:
                with open(f"/proc/{entry}/maps") as f:
                    if any("libwebkit2gtk" in line for line in f):
                        found.add(int(entry))
            except OSError:
                pass
    return found


def memory_run(args, user, others, beside, name, path, setting):
    env = user.env()
    bus = floor = None
    if setting in ("compositing", "desktop"):
        del env["WEBKIT_DISABLE_COMPOSITING_MODE"]
    if setting in ("session", "desktop"):
        socket_path = os.path.join(user.runtime, f"bus-{name}-{setting}")
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket_path
        env["NO_AT_BRIDGE"] = "0"
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--address=" + env["DBUS_SESSION_BUS_ADDRESS"]],
                               env=env, cwd=user.home, user=user.uid, group=user.gid, extra_groups=[],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        deadline = time.time() + 10
        while not os.path.exists(socket_path):
            if time.time() > deadline:
                raise RuntimeError("the D-Bus session did not start")
            time.sleep(0.05)
    try:
        if setting == "beside-floor":
            floor, _ = others.floor()
            wait_for_web(floor)
            time.sleep(5)
        run = cw.Run(user, [path], env, f"memory-{name}-{setting}")
        user.runs.append(run)
        started = time.time()
        subject = Subject(name, run.pid)
        company = [pid for s in beside + ([floor] if floor else []) for pid in tree(s.root_pid)]
        series, at = [], 20
        while at < args.memory_at:
            time.sleep(max(0.0, started + at - time.time()))
            mine = tree(run.pid)
            series.append((at, sum(pss_among(list(mine), company).values()),
                           sum_memory(subject).get("all", {}).get("Pss", 0)))
            at += 20
        time.sleep(max(0.0, started + args.memory_at - time.time()))
        if run.proc.poll() is not None:
            raise RuntimeError(f"{name} ended before its memory was read:\n" + run.stderr()[-2000:])
        sums = sum_memory(subject)
        mine = tree(run.pid)
        elsewhere = webkit_elsewhere(set(mine) | set(company))
        # A user's machine: every process here but other WebKit users (other
        # helpers' windows on a shared machine); then the program with the
        # tools alone, the most a tool could read.
        for key, split in (("Pss_user", pss_without(list(mine), elsewhere)),
                           ("Pss_among", pss_among(list(mine), company))):
            for pid, (pname, _, _) in mine.items():
                for kind in (kind_of(pname, run.pid, pid), "all"):
                    sums.setdefault(kind, {})[key] = sums.get(kind, {}).get(key, 0) + split[pid]
        cw.screenshot(f"memory-{name}-{setting}.png")
        processes = sorted(n for n, _, _ in mine.values())
        run.kill()
    finally:
        if bus:
            for pid in sorted(tree(bus.pid), reverse=True):  # the accessibility bus it started
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            bus.wait()
        if floor:
            others.stop_one(floor)
    return {"sums": sums, "series": series, "processes": processes, "webkit_elsewhere": len(elsewhere)}
