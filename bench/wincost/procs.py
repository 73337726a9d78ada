"""The measured processes: CPU time, PSS and thread groups from /proc."""

import array
import collections
import os
import time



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
