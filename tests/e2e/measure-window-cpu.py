#!/usr/bin/env python3
"""Measures the page's CPU use in the real window: the program at its default
interval (one collection run per second) under Xvfb, in the window tests'
isolation (loopback-only network, throwaway account), showing the overview.
Reads the WebKit web process's utime+stime from /proc over SECONDS (60 by
default) after a 10 s settling time and prints it as a share of one core.
VIEW (overview by default; cpu, memory, network, disk, alert, settings) is
chosen first with a click where the 1280x768 window shows its tab or menu item.

    python3 tests/e2e/measure-window-cpu.py build/corvanta [seconds] [view]

Needs root, util-linux, iproute2, xvfb and xdotool (tests/window's harness).
"""
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "window"))
import corvanta_window as cw  # noqa: E402

cw.enter_isolation()
program = os.path.realpath(sys.argv[1])
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
view = sys.argv[3] if len(sys.argv) > 3 else "overview"
# Screen points of the tabs and menu items: the window centred on Xvfb's
# 1600x1000 screen at (160, 116).
VIEWS = {"overview": None, "cpu": (340, 143), "memory": (404, 143), "network": (469, 143),
         "disk": (532, 143), "alert": (199, 234), "settings": (199, 278)}
ticks = os.sysconf("SC_CLK_TCK")


def children_by_parent():
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                rest = f.read().rsplit(") ", 1)
            name = rest[0].split(" (", 1)[1]
            fields = rest[1].split()
        except (OSError, IndexError):
            continue
        found.setdefault(int(fields[1]), []).append((int(entry), name, (int(fields[11]) + int(fields[12])) / ticks))
    return found


def thread_cpu(pid):
    """CPU seconds of each thread of `pid`, by thread name."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                rest = f.read().rsplit(") ", 1)
        except OSError:
            continue
        name = rest[0].split(" (", 1)[1]
        fields = rest[1].split()
        threads[name] = threads.get(name, 0.0) + (int(fields[11]) + int(fields[12])) / ticks
    return threads


def web_process_cpu(pid):
    """CPU seconds of the WebKit web processes below `pid` (in total and by
    thread name), and the program's own."""
    tree = children_by_parent()
    web, by_thread, todo = 0.0, {}, [pid]
    while todo:
        for child, name, cpu in tree.get(todo.pop(), []):
            if name.startswith("WebKitWebProces"):
                web += cpu
                for thread, seconds in thread_cpu(child).items():
                    by_thread[thread] = by_thread.get(thread, 0.0) + seconds
            todo.append(child)
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(") ", 1)[1].split()
    return web, by_thread, (int(fields[11]) + int(fields[12])) / ticks


with cw.Account(prefix="corvcpu") as user:
    run = user.start(program, name="cpu")
    run.wait_window()
    time.sleep(10)  # page loaded, histories filling, first charts drawn
    if VIEWS[view]:
        cw.click(*VIEWS[view])
        subprocess.run(["xdotool", "mousemove", "5", "5"], check=True)  # no hover state
        time.sleep(3)
    web0, threads0, own0 = web_process_cpu(run.pid)
    wall0 = time.time()
    time.sleep(seconds)
    web1, threads1, own1 = web_process_cpu(run.pid)
    wall = time.time() - wall0
    print(f"{wall:.1f} s on the {view} view at interval 1")
    print(f"WebKit web process (utime+stime): {(web1 - web0) / wall * 100:.2f} % of one core")
    used = {thread: seconds - threads0.get(thread, 0.0) for thread, seconds in threads1.items()}
    for thread, seconds in sorted(used.items(), key=lambda item: -item[1]):
        if seconds > 0:
            print(f"  thread {thread}: {seconds / wall * 100:.2f} %")
    print(f"program process (back end + UI process): {(own1 - own0) / wall * 100:.2f} % of one core")
    run.kill()
