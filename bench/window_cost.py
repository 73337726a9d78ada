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
2. Every tab and page of the dashboard: the web process's CPU share on each
   and its ratio to the overview's, and how long each switch takes from the
   click to the view drawn.
3. The shine: the CPU and memory tabs with the bars' shine and without it,
   the latter in a copy of the program whose page hides it
   (bench/page_variant.py adds --no-shine-style), both at once.
4. Memory as users' tools show it: the program alone beside htop, btop and
   GNOME System Monitor, read --memory-at (80) s after its start, once per
   --memory-settings: PSS as on a machine where it is the one WebKit
   application (other WebKit users on a shared machine left out of the
   split), PSS split among it and the tools alone, the kernel's PSS of the
   moment, RSS, and RSS less the shared pages.
5. With --soak-minutes N: the web process's anonymous memory at 2 minutes and
   at the end, idle and with half the cores kept busy.

Wherever the program's web process is measured, its CPU is also split by
thread group (main thread, JIT compiler threads, GC threads, compositing,
others).

With --variant NAME=PATH (repeatable), other builds of the program run
beside --program in every part, at the same time and each in a window on a
screen of its own, so a change can be measured against today's build in
one run: each gets its own rows and its ratios to the program's.

The program runs as a throwaway account in a loopback-only network
namespace (tests/window's harness), so this needs root. Results are printed
and written to <out>/window-cost.json, with screenshots beside it.
"""

import argparse
import array
import collections
import ctypes
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))
import corvanta_window as cw  # noqa: E402
import page_variant  # noqa: E402

# Hides the CPU and memory bars' shine, whichever element draws it: the
# progress bar's own "active" highlight or one the page adds inside its
# usage-bar box. Only for the benchmark's no-shine copies (page_variant.py).
NO_SHINE = (".ant-progress-status-active *::before, .ant-progress-status-active *::after, "
            ".usage-bar *::before, .usage-bar *::after, .usage-bar [class*=shine] "
            "{ display: none !important; animation: none !important; }")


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
    parser.add_argument("--only", default="side,views,shine,memory,soak",
                        help="comma-separated parts to run: side, views, shine, memory, soak")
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


# --- Processes ---------------------------------------------------------------

TICKS = os.sysconf("SC_CLK_TCK")


def read_stat(pid):
    """(name, ppid, cpu seconds) of one process, or None once it has ended."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            head, rest = f.read().rsplit(") ", 1)
    except (OSError, ValueError):
        return None
    fields = rest.split()
    return head.split(" (", 1)[1], int(fields[1]), (int(fields[11]) + int(fields[12])) / TICKS


def process_table():
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = read_stat(entry)
            if stat:
                table[int(entry)] = stat
    return table


def tree(pid, table=None):
    """{pid: (name, ppid, cpu)} of `pid` and every process below it."""
    table = table or process_table()
    children = {}
    for child, (_, ppid, _) in table.items():
        children.setdefault(ppid, []).append(child)
    found, todo = {}, [pid]
    while todo:
        p = todo.pop()
        if p in table:
            found[p] = table[p]
            todo.extend(children.get(p, []))
    return found


def smaps_rollup(pid):
    """The KiB fields of /proc/PID/smaps_rollup (Pss, Anonymous, ...)."""
    fields = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[2] == "kB":
                    fields[parts[0].rstrip(":")] = int(parts[1])
    except OSError:
        pass
    return fields


def memory_of(pid):
    """KiB figures of one process as memory tools read them: smaps_rollup
    (Rss, Pss, Pss_Anon, Pss_File, Pss_Shmem, Anonymous, ...) and status
    (RssAnon, RssFile, RssShmem)."""
    fields = smaps_rollup(pid)
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("RssAnon", "RssFile", "RssShmem"):
                    fields[key] = int(value.split()[0])
    except OSError:
        pass
    return fields


PAGE = os.sysconf("SC_PAGE_SIZE")


def resident_frames(pid, files_only=False):
    """The page frame numbers of every resident page the process maps (or
    only those of its file mappings), one entry per mapping (a frame mapped
    twice is there twice): its mappings from /proc/PID/smaps, those with
    resident pages read in /proc/PID/pagemap (root sees the frame numbers),
    a million pages at a time."""
    frames = array.array("Q")
    try:
        with open(f"/proc/{pid}/smaps") as f:
            ranges, current = [], None
            for line in f:
                head = line.split(" ", 1)[0]
                if "-" in head and not line.startswith(("Rss", "Pss")):
                    start, end = (int(x, 16) for x in head.split("-"))
                    parts = line.split()
                    named = len(parts) > 5 and parts[5].startswith("/")
                    current = (start, end) if named or not files_only else None
                elif line.startswith("Rss:") and current and int(line.split()[1]) > 0:
                    ranges.append(current)
        fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
    except OSError:
        return frames
    chunk = 1 << 20
    try:
        for start, end in ranges:
            for first in range(start // PAGE, end // PAGE, chunk):
                entries = array.array("Q")
                entries.frombytes(os.pread(fd, min(chunk, end // PAGE - first) * 8, first * 8))
                frames.extend(e & ((1 << 55) - 1) for e in entries if e >> 63)
    except OSError:
        pass
    finally:
        os.close(fd)
    return frames


def pss_among(measured, company):
    """PSS in KiB of each pid in `measured` as it would be on a machine
    where only the processes in `measured` and `company` run: each resident
    page split among the mappings of it in those processes alone, whatever
    else on this machine maps it too. {pid: KiB}."""
    frames = {pid: resident_frames(pid) for pid in set(measured) | set(company)}
    counts = collections.Counter()
    for found in frames.values():
        counts.update(found)
    return {pid: sum(1 / counts[f] for f in frames[pid]) * PAGE / 1024 for pid in measured}


def pss_without(measured, left_out):
    """PSS in KiB of each pid in `measured` as the kernel counts it (each
    resident page split among all its mappings on the machine, from
    /proc/kpagecount), but as if the processes in `left_out` did not run:
    their mappings of files (the only pages they can share with the
    measured ones) are taken off each page's count. {pid: KiB}."""
    gone = collections.Counter()
    for pid in left_out:
        gone.update(resident_frames(pid, files_only=True))
    fd = os.open("/proc/kpagecount", os.O_RDONLY)
    try:
        result = {}
        for pid in measured:
            total = 0.0
            for f in resident_frames(pid):
                count = int.from_bytes(os.pread(fd, 8, f * 8), "little") - gone.get(f, 0)
                total += 1 / max(1, count)
            result[pid] = total * PAGE / 1024
        return result
    finally:
        os.close(fd)


# /proc cuts names at 15 characters.
WEB, NETWORK = "WebKitWebProces", "WebKitNetworkPr"


def kind_of(name, root_pid, pid):
    if pid == root_pid:
        return "own"
    return {WEB: "web", NETWORK: "network"}.get(name, "other")


def thread_cpu(pids):
    """CPU seconds of the threads of `pids`, summed by thread name; each
    process's main thread (the one whose id is the process's) is "main"."""
    threads = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            stat = read_stat(f"{pid}/task/{tid}")
            if stat:
                name = "main" if tid == str(pid) else stat[0]
                threads[name] = threads.get(name, 0.0) + stat[2]
    return threads


# JavaScriptCore's and WebKit's thread names as /proc shows them: cut to
# 15 characters, from the end when WebKit shortens a longer one ("JSC Heap
# Collector Thread" is "ollector Thread").
THREAD_GROUPS = (("JIT", ("JIT",)), ("GC", ("Heap", "ollector", "GC")),
                 ("compositing", ("Composit", "Compositor", "Compositing")))


def thread_group(name):
    """main, JIT (the JIT worklist's compiler threads), GC (the heap's
    helper and collector threads), compositing, or other."""
    if name == "main":
        return "main"
    for group, parts in THREAD_GROUPS:
        if any(part in name for part in parts):
            return group
    return "other"


def thread_groups(by_thread):
    """Shares by thread name summed by thread_group, every group present."""
    groups = {g: 0.0 for g in ("main", "JIT", "GC", "compositing", "other")}
    for name, share in by_thread.items():
        groups[thread_group(name)] += share
    return groups


class Subject:
    """One measured program: a root process and everything it starts."""

    def __init__(self, name, root_pid):
        self.name = name
        self.root_pid = root_pid

    def sample(self, table):
        """CPU seconds by kind (own, web, network, other, all) now."""
        cpu = {"all": 0.0}
        for pid, (name, _, seconds) in tree(self.root_pid, table).items():
            kind = kind_of(name, self.root_pid, pid)
            cpu[kind] = cpu.get(kind, 0.0) + seconds
            cpu["all"] += seconds
        return cpu

    def pss(self):
        """PSS in KiB by kind, and the processes counted."""
        pss, names = {"all": 0}, []
        for pid, (name, _, _) in tree(self.root_pid).items():
            kind = kind_of(name, self.root_pid, pid)
            value = smaps_rollup(pid).get("Pss", 0)
            pss[kind] = pss.get(kind, 0) + value
            pss["all"] += value
            names.append(name)
        return pss, names

    def web_pids(self):
        return [pid for pid, (name, _, _) in tree(self.root_pid).items() if name == WEB]


def measure_cpu(subjects, seconds, threads_of=()):
    """Each subject's CPU share of one core (percent, by kind) over `seconds`,
    all over the same span; and for each subject in `threads_of`, its web
    process by thread name."""
    table = process_table()
    before = {s.name: s.sample(table) for s in subjects}
    threads0 = {s.name: thread_cpu(s.web_pids()) for s in threads_of}
    start = time.time()
    time.sleep(seconds)
    table = process_table()
    after = {s.name: s.sample(table) for s in subjects}
    wall = time.time() - start
    threads1 = {s.name: thread_cpu(s.web_pids()) for s in threads_of}
    shares = {}
    for s in subjects:
        shares[s.name] = {kind: max(0.0, after[s.name][kind] - before[s.name].get(kind, 0.0)) / wall * 100
                          for kind in after[s.name]}
    by_thread = {}
    for name, now in threads1.items():
        then = threads0[name]
        by_thread[name] = {t: (v - then.get(t, 0.0)) / wall * 100 for t, v in now.items() if v > then.get(t, 0.0)}
    return shares, by_thread, wall


# --- The screen ----------------------------------------------------------------

class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class ShmSegmentInfo(ctypes.Structure):
    _fields_ = [("shmseg", ctypes.c_ulong), ("shmid", ctypes.c_int), ("shmaddr", ctypes.c_void_p),
                ("readOnly", ctypes.c_int)]


class Frame:
    """One grab of a screen box: 32 bits a pixel, blue, green, red, unused."""

    def __init__(self, data, width, height, stride):
        self.data, self.width, self.height, self.stride = data, width, height, stride

    def grid(self, step=8, box=None):
        """Every `step`-th pixel of every `step`-th row of `box` (x, y, w, h
        in the frame; all of it by default), as (r, g, b)."""
        x, y, w, h = box or (0, 0, self.width, self.height)
        pixels = []
        for row_y in range(y, y + h, step):
            row = self.data[row_y * self.stride + x * 4: row_y * self.stride + (x + w) * 4]
            pixels.extend(zip(row[2::4 * step], row[1::4 * step], row[0::4 * step]))
        return pixels


class Screen:
    """Grabs the harness's virtual screen with XGetImage and sends pointer
    events through XTest, both from this process, so timings are not
    blurred by starting xdotool or import."""

    def __init__(self, display=None):
        x11 = ctypes.CDLL("libX11.so.6")
        xtst = ctypes.CDLL("libXtst.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_ulong]
        xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        xext = ctypes.CDLL("libXext.so.6")
        xext.XShmCreateImage.restype = ctypes.POINTER(XImage)
        xext.XShmCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                         ctypes.c_char_p, ctypes.POINTER(ShmSegmentInfo), ctypes.c_uint,
                                         ctypes.c_uint]
        xext.XShmAttach.argtypes = [ctypes.c_void_p, ctypes.POINTER(ShmSegmentInfo)]
        xext.XShmGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XImage), ctypes.c_int,
                                      ctypes.c_int, ctypes.c_ulong]
        x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x11.XDefaultVisual.restype = ctypes.c_void_p
        x11.XDefaultVisual.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XDefaultDepth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
        libc.shmat.restype = ctypes.c_void_p
        libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
        self.x11, self.xtst, self.xext, self.libc = x11, xtst, xext, libc
        self._shm_images, self._segments = {}, []
        self.display = x11.XOpenDisplay(display.encode() if display else None)
        if not self.display:
            raise RuntimeError(f"cannot open the display {display or os.environ.get('DISPLAY')}")
        self.root = x11.XDefaultRootWindow(self.display)

    def grab(self, box):
        """The box's pixels, through shared memory (MIT-SHM): a whole window
        through the X socket takes long enough on a busy machine to blur
        the timings."""
        x, y, w, h = box
        image = self._shm_images.get((w, h))
        if image is None:
            image = self._shm_images[(w, h)] = self._shm_image(w, h)
        if not self.xext.XShmGetImage(self.display, self.root, image, x, y, 0xFFFFFFFF):
            raise RuntimeError(f"cannot grab {box}")
        info = image.contents
        return Frame(ctypes.string_at(info.data, info.bytes_per_line * info.height), w, h, info.bytes_per_line)

    def _shm_image(self, w, h):
        screen = self.x11.XDefaultScreen(self.display)
        info = ShmSegmentInfo()
        image = self.xext.XShmCreateImage(self.display, self.x11.XDefaultVisual(self.display, screen),
                                          self.x11.XDefaultDepth(self.display, screen), 2, None,
                                          ctypes.byref(info), w, h)
        if not image or image.contents.bits_per_pixel != 32:
            raise RuntimeError("a 32-bit shared-memory image is needed")
        size = image.contents.bytes_per_line * h
        info.shmid = self.libc.shmget(0, size, 0o1600)  # IPC_PRIVATE, IPC_CREAT | 0600
        info.shmaddr = self.libc.shmat(info.shmid, None, 0)
        image.contents.data = info.shmaddr
        info.readOnly = 0
        self.xext.XShmAttach(self.display, ctypes.byref(info))
        self.x11.XSync(self.display, 0)
        self.libc.shmctl(info.shmid, 0, None)  # IPC_RMID: gone once both sides detach
        self._segments.append(info)
        return image

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        # Off the page at once: no hover looks or menu tooltips in the frames.
        self.xtst.XTestFakeMotionEvent(self.display, -1, 2, 2, 0)
        self.x11.XFlush(self.display)


def signature(frame, rows=4, run=32):
    """The frame in pieces of `run` pixels on every `rows`-th row, each
    piece hashed: two grabs compare piece by piece. Software drawing
    repaints a still view to the same bytes."""
    size = run * 4
    return [hash(frame.data[i:i + size]) for y in range(0, frame.height, rows)
            for i in range(y * frame.stride, y * frame.stride + frame.width * 4, size)]


def changed_share(a, b):
    """Share (0..1) of the pieces that differ between two signatures."""
    return sum(1 for x, y in zip(a, b) if x != y) / len(a)


def light_share(pixels):
    """Share (0..1) of light pixels: white, or GTK's pale grey."""
    return sum(1 for p in pixels if min(p) > 200) / len(pixels)


def mean_colour(pixels):
    return "#" + "".join(f"{sum(p[c] for p in pixels) // len(pixels):02x}" for c in range(3))


def colour_pixels(frame, box, colour, distance=66):
    """How many pixels of `box` lie within `distance` of `colour` ("#rrggbb")."""
    r, g, b = (int(colour[i:i + 2], 16) for i in (1, 3, 5))
    limit = distance * distance
    return sum(1 for p in frame.grid(1, box) if (p[0] - r) ** 2 + (p[1] - g) ** 2 + (p[2] - b) ** 2 <= limit)


# The overview's CPU and memory dials in the dark theme, as the window tests
# find them (screen boxes of the window centred on the 1600x1000 screen), and
# their arcs' colours: both arcs drawn means live figures are on screen.
DIALS = [((309, 388, 101, 100), "#53a660"), ((707, 388, 101, 100), "#1668dc")]


# Pause between grabs: the X server draws the window too, and grabbing
# without pause would keep it busy copying frames for us.
PACE = 0.015


def time_start(build, spawned, timeout=60):
    """From the spawn: when the window maps, what it shows from then on
    (phases: a new one wherever a fifth of the window changes at once), when
    the dials show live figures, and the light frames seen before that."""
    run, screen = build.run, build.screen
    while True:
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
            "window_box": box}


def time_switch(screen, box, point, limit=10.0, quiet=0.3, watch=1.2):
    """Clicks `point` and returns (first change, drawn, frame period) in
    seconds after the click, or (None, None, period) when nothing changed
    within `limit` seconds. Before the click, `box` is watched for `watch`
    seconds: what changes then (live charts and figures, animated bars) is
    left out, so a live update cannot pass for the switch. After it, `box`
    is grabbed every PACE seconds: the first change is the first frame
    that differs from before the click in 1 % of the rest, and the view is
    drawn at the last frame of changes (3 % of the rest from one frame to
    the next) before `quiet` seconds without. Live figures repaint once a
    second, so a still 0.3 s means the switch's own drawing is over."""
    before = signature(screen.grab(box))
    live = set()
    start = time.time()
    while time.time() - start < watch:
        time.sleep(PACE)
        sig = signature(screen.grab(box))
        live.update(i for i, (x, y) in enumerate(zip(before, sig)) if x != y)
    before = sig
    still = [i for i in range(len(before)) if i not in live] or list(range(len(before)))

    def share(a, b):
        return sum(1 for i in still if a[i] != b[i]) / len(still)

    clicked = time.time()
    screen.click(*point)
    frames, previous, first_change, last_change = 0, before, None, None
    while True:
        now = time.time() - clicked
        sig = signature(screen.grab(box))
        frames += 1
        if first_change is None:
            if share(before, sig) > 0.01:
                first_change = last_change = now
        elif share(previous, sig) > 0.03:
            last_change = now
        elif now - last_change >= quiet:
            break
        previous = sig
        if now > limit:
            break
        time.sleep(PACE)
    return first_change, last_change, now / frames


# --- The others ------------------------------------------------------------------

class Xvfb:
    """A virtual screen of its own, so no window hides another's drawing."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24",
                                      "-nolisten", "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def die_with_parent():
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


# Forks the sleepers from one small process: a thousand starts of a program
# take minutes on a busy machine. Each dies with its parent.
SLEEPERS = """
import ctypes, os, signal, sys
prctl = ctypes.CDLL(None).prctl
prctl(1, signal.SIGKILL)
for _ in range(int(sys.argv[1])):
    if os.fork() == 0:
        prctl(1, signal.SIGKILL)
        while True:
            signal.pause()
print("ready", flush=True)
while True:
    signal.pause()
"""


class Sleepers:
    """Extra sleeping processes on the machine, for the process collectors."""

    def __init__(self, count):
        self.proc = subprocess.Popen([sys.executable, "-c", SLEEPERS, str(count)], stdout=subprocess.PIPE,
                                     text=True, preexec_fn=die_with_parent)
        self.proc.stdout.readline()

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class BusyCores:
    """Busy loops on half the machine's cores."""

    def __init__(self):
        count = max(1, os.cpu_count() // 2)
        self.procs = [subprocess.Popen(["sh", "-c", "while :; do :; done"], preexec_fn=die_with_parent)
                      for _ in range(count)]

    def stop(self):
        for p in self.procs:
            p.kill()
            p.wait()


class Others:
    """btop, GNOME System Monitor and the floor page, each with a private
    configuration in a temporary folder."""

    def __init__(self, user, folder):
        self.user = user
        self.folder = tempfile.mkdtemp(dir=folder)
        os.chmod(self.folder, 0o755)
        self.procs = []
        self.screens = []

    def _spawn(self, argv, env, **kwargs):
        proc = subprocess.Popen(argv, env=env, cwd=self.folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                preexec_fn=die_with_parent, **kwargs)
        self.procs.append(proc)
        return proc

    def _tmux(self, command, env):
        """Runs `command` in a new tmux window (one server for them all);
        returns the pane's process id."""
        self.tmux_socket = os.path.join(self.folder, "tmux.sock")
        if os.path.exists(self.tmux_socket):
            argv = ["new-window", "-d", "-P", "-F", "#{pane_pid}", command]
        else:
            argv = ["-f", "/dev/null", "new-session", "-d", "-P", "-F", "#{pane_pid}", "-x", "200", "-y", "50",
                    command]
        out = subprocess.run(["tmux", "-S", self.tmux_socket] + argv, env=env, capture_output=True, text=True,
                             check=True).stdout
        return int(out.split()[0])

    def _terminal_env(self, config):
        return {"PATH": "/usr/bin:/bin", "HOME": self.folder, "LANG": "C.UTF-8", "TERM": "xterm-256color",
                "XDG_CONFIG_HOME": config}

    def btop(self):
        config = os.path.join(self.folder, "btop-config")
        os.makedirs(os.path.join(config, "btop"))
        with open(os.path.join(config, "btop", "btop.conf"), "w") as f:
            f.write("update_ms = 1000\n")
        pane = self._tmux("exec btop --utf-force", self._terminal_env(config))
        return Subject("btop", self.find(pane, "btop", timeout=10))

    def htop(self):
        """htop as it comes (its default columns, a refresh every 1.5 s)."""
        config = os.path.join(self.folder, "htop-config")
        os.makedirs(config)
        pane = self._tmux("exec htop", self._terminal_env(config))
        return Subject("htop", self.find(pane, "htop", timeout=10))

    def system_monitor(self):
        screen = Xvfb()
        self.screens.append(screen)
        config = os.path.join(self.folder, "gsm-config")
        os.makedirs(os.path.join(config, "glib-2.0", "settings"))
        with open(os.path.join(config, "glib-2.0", "settings", "keyfile"), "w") as f:
            f.write("[org/gnome/gnome-system-monitor]\ngraph-update-interval=1000\ncurrent-tab='resources'\n")
        runtime = os.path.join(self.folder, "gsm-runtime")
        os.makedirs(runtime, mode=0o700)
        env = {"PATH": "/usr/bin:/bin", "HOME": self.folder, "LANG": "C.UTF-8", "DISPLAY": screen.display,
               "XDG_CONFIG_HOME": config, "XDG_RUNTIME_DIR": runtime, "GSETTINGS_BACKEND": "keyfile",
               "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11"}
        proc = self._spawn(["dbus-run-session", "--", "gnome-system-monitor", "--show-resources-tab"], env)
        return Subject("gnome-system-monitor", self.find(proc.pid, "gnome-system-mo", timeout=20)), screen

    def floor(self):
        screen = Xvfb()
        self.screens.append(screen)
        env = self.user.env(display=False, extra={"DISPLAY": screen.display})
        proc = self._spawn(["/usr/bin/python3", os.path.join(HERE, "webview-floor", "win.py")], env,
                           user=self.user.uid, group=self.user.gid, extra_groups=[])
        return Subject("floor page", proc.pid), screen

    def stop_one(self, subject):
        """Ends one of the others (its whole tree) before the rest."""
        for pid in sorted(tree(subject.root_pid), reverse=True):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for proc in self.procs:
            if proc.pid == subject.root_pid:
                proc.wait()

    def find(self, root, name, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for pid, (found, _, _) in tree(root).items():
                if found == name:
                    return pid
            time.sleep(0.2)
        raise RuntimeError(f"{name} did not start")

    def stop(self):
        if getattr(self, "tmux_socket", None):
            subprocess.run(["tmux", "-S", self.tmux_socket, "kill-server"], capture_output=True)
        # dbus-run-session's bus and monitor outlive it: end the whole tree.
        for proc in self.procs:
            for pid in sorted(tree(proc.pid), reverse=True):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            proc.wait()
        for screen in self.screens:
            screen.stop()


class Build:
    """One build of the program in its window: --program on the harness's
    screen, each --variant on an Xvfb screen of its own. The screens are the
    same size, so every window sits at the same place, and the points and
    boxes found on the harness's screen hold on every one."""

    def __init__(self, name, path, user):
        self.name, self.path, self.user = name, path, user
        self.xvfb = None if name == "program" else Xvfb()
        self.display = self.xvfb.display if self.xvfb else os.environ["DISPLAY"]
        self.screen = Screen(self.display)
        self.run = self.subject = self.window = None

    def start(self, label):
        env = {"DISPLAY": self.display} if self.xvfb else None
        self.run = self.user.start(self.path, display=self.xvfb is None, env=env, name=f"{label}-{self.name}")
        self.subject = Subject(self.name, self.run.pid)
        self.window = None
        return self.run

    def xdotool(self, *argv, check=True):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run(["xdotool", *argv], env=env, capture_output=True, text=True, check=check).stdout

    def window_ids(self):
        """The run's visible windows titled "Corvanta"."""
        out = self.xdotool("search", "--all", "--onlyvisible", "--pid", str(self.run.pid), "--name",
                           "^Corvanta$", check=False)
        return [int(line) for line in out.split()]

    def wait_window(self, timeout=60):
        deadline = time.time() + timeout
        while not self.window_ids():
            if time.time() > deadline or self.run.proc.poll() is not None:
                raise RuntimeError(f"the window of {self.name} did not show:\n" + self.run.stderr()[-2000:])
            time.sleep(0.2)
        self.window = self.window_ids()[0]
        return self.window

    def box(self):
        """The window's box on its screen (x, y, width, height)."""
        geometry = dict(line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell",
                                                                     str(self.window)).split())
        return int(geometry["X"]), int(geometry["Y"]), int(geometry["WIDTH"]), int(geometry["HEIGHT"])

    def screenshot(self, name):
        path = os.path.join(cw.config.artifacts, name if self.name == "program" else f"{self.name}-{name}")
        subprocess.run(["import", "-window", "root", path], env=dict(os.environ, DISPLAY=self.display), check=True)
        return path

    def stop(self):
        if self.run:
            self.run.kill()
        if self.xvfb:
            self.xvfb.stop()
            self.xvfb = None


def start_builds(args, user, label, which=None):
    """Every build (of args.builds, or `which`: (name, path) pairs) started,
    one after the other, each up to its web process."""
    builds = []
    try:
        for name, path in which or args.builds:
            build = Build(name, path, user)
            builds.append(build)
            build.start(label)
            build.wait_window()
            wait_for_web(build.subject)
    except BaseException:
        stop_builds(builds)
        raise
    return builds


def stop_builds(builds):
    for build in builds:
        build.stop()


def wait_for_web(subject, timeout=30):
    deadline = time.time() + timeout
    while not subject.web_pids():
        if time.time() > deadline:
            raise RuntimeError(f"{subject.name} has no web process")
        time.sleep(0.2)


# --- Report ----------------------------------------------------------------------

def mib(kib):
    return kib / 1024


def ratio(a, b):
    return a / b if b else float("nan")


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
            drawn = row.get("drawn_ms") or []
            first = row.get("first_change_ms") or []
            drawn_text = f"{statistics.median(drawn):.0f}, {max(drawn):.0f}" if drawn else "-"
            first_text = f"{statistics.median(first):.0f}, {max(first):.0f}" if first else "-"
            note = f"  ({row['unchanged']} switches changed nothing within 10 s)" if row.get("unchanged") else ""
            print(f"{name:12} {row['web_cpu']:7.2f} {ratio(row['web_cpu'], overview):11.2f} {first_text:>16} "
                  f"{drawn_text:>12}{note}")
            frame_ms.extend(row.get("frame_ms", []))
    print("  (the overview's switches are those back from the settings page; one frame grabbed every "
          f"{statistics.median(frame_ms) if frame_ms else float('nan'):.0f} ms, the timings' resolution)")
    print_thread_groups([(f"{view}, {build}", row["web_cpu"], row.get("web_threads", {}))
                         for build, views_of in result["builds"].items() for view, row in views_of.items()])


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


def mb(kib):
    return kib * 1024 / 1e6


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


def print_soak(result):
    print("\n== Soak: the web process's anonymous memory (smaps_rollup Anonymous)")
    for load, per_build in result.items():
        for build, row in per_build.items():
            print(f"  {load:5} {build:12} {row['minutes']:g} min: {mib(row['at_2_min']):.1f} MiB at 2 min, "
                  f"{mib(row['at_end']):.1f} MiB at the end, ratio {ratio(row['at_end'], row['at_2_min']):.3f}")


def print_goals(results):
    """Each build's figures against the dashboard's goals, for a quick read."""
    rows = []
    side = results.get("side_by_side")
    view_builds = (results.get("views") or {}).get("builds", {})
    names = side["builds"] if side else list(view_builds)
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
            if start["live_after_map"] is not None:
                rows.append((f"{tag}first live figures after the map, s", start["live_after_map"], 1.5))
            rows.append((f"{tag}light frames before the first figures", start["light_frames"], 0))
            hidden = (side.get("hidden") or {}).get("builds", {}).get(build)
            if hidden:
                rows.append((f"{tag}hidden: web process, % of a core", hidden["cpu"].get("web", 0), 0.5))
                rows.append((f"{tag}hidden: web process / its overview figure", hidden["web / its overview"], 0.2))
                rows.append((f"{tag}hidden: whole program / btop's", hidden["whole / btop"], 1))
        memory_rows = (results.get("memory") or {}).get("builds", {}).get(build)
        if memory_rows:
            setting, row = next(iter(memory_rows.items()))
            rows.append((f"{tag}whole program PSS, MB, as users' tools show it ({setting})",
                         mb(row["sums"]["all"]["Pss_user"]), 260))
        view_rows = view_builds.get(build)
        if view_rows:
            overview = view_rows["overview"]["web_cpu"]
            worst = max((row["web_cpu"], name) for name, row in view_rows.items() if name != "overview")
            rows.append((f"{tag}busiest other view ({worst[1]}) / overview, web process CPU",
                         ratio(worst[0], overview), 1.3))
            drawn = [ms for row in view_rows.values() for ms in row.get("drawn_ms", [])]
            if drawn:
                rows.append((f"{tag}switches, click to drawn, median ms", statistics.median(drawn), 100))
                rows.append((f"{tag}switches, click to drawn, highest ms", max(drawn), 150))
    for load, per_build in (results.get("soak") or {}).items():
        for build, row in per_build.items():
            tag = "" if build == "program" else f"[{build}] "
            rows.append((f"{tag}soak {load}: web anonymous memory, end / 2 min",
                         ratio(row["at_end"], row["at_2_min"]), 1.1))
    if rows:
        print("\n== Against the goals")
        for label, value, limit in rows:
            if limit is None:
                print(f"  {label:62} {value:8.2f}")
                continue
            verdict = "met" if value <= limit else f"missed by {value / limit:.2f}×" if limit else "missed"
            print(f"  {label:62} {value:8.2f}  (at most {limit:g}: {verdict})")


# --- The parts of a run ------------------------------------------------------------

def note(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)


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


VIEWS = [("overview", "PAGE_TAB", "总览"), ("cpu", "PAGE_TAB", "CPU"), ("memory", "PAGE_TAB", "内存"),
         ("network", "PAGE_TAB", "网络"), ("disk", "PAGE_TAB", "磁盘"), ("alert rules", "MENU_ITEM", "告警"),
         ("settings", "MENU_ITEM", "设置")]
BACK_TO_MONITOR = ("MENU_ITEM", "监控大盘")


def find_targets(args, user):
    if not hasattr(args, "targets"):
        args.targets = read_targets(args, user)
    return args.targets


def read_targets(args, user):
    """Screen points of every tab and menu item, and the content area below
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
    finally:
        stop_builds(builds)
    return {"seconds": args.view_seconds, "builds": rows, "content_box": content}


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
            if "views" in args.only:
                results["views"] = views(args, user)
                print_views(results["views"])
            if "shine" in args.only:
                results["shine"] = shine(args, user)
                print_shine(results["shine"])
            if "memory" in args.only:
                results["memory"] = memory(args, user, folder)
                print_memory(results["memory"])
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
