"""The slow-peer run of bench/slow-peers/run.sh (see there); settings come
from the SLOW_PEERS_* environment variables that run.sh sets."""
import csv
import datetime
import json
import os
import resource
import subprocess
import sys
import time

sys.path.insert(0, os.environ["SLOW_PEERS_HARNESS"])
import corvanta_window as cw  # noqa: E402

cw.enter_isolation()
cw.config.artifacts = os.environ["SLOW_PEERS_OUT"]

PROGRAM = os.environ["SLOW_PEERS_PROGRAM"]
DURATION = float(os.environ["SLOW_PEERS_DURATION"])
STEP = float(os.environ["SLOW_PEERS_STEP"])
CASES = os.environ["SLOW_PEERS_CASES"].split()
OUT = os.environ["SLOW_PEERS_OUT"]
SCRIPTS = os.environ["SLOW_PEERS_SCRIPTS"]
MAX_EXTRA_THREADS = 16
MAX_EXTRA_FDS = 48

RULES = {
    "alerts": [{
        "id": "slow-peer", "name": "slow peer", "metric_name": "total_cpu_percent",
        "expression": "total_cpu_percent>=0", "enabled": True, "severity": "critical",
        "operator": ">=", "threshold": 0, "threshold_count": 1,
    }],
}


class Peer:
    """One of scripts/*_test_server.py on 127.0.0.1; ends when we close its stdin."""

    def __init__(self, script, *args):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(SCRIPTS, script), *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            raise RuntimeError(f"{script} did not start")
        self.port = int(line.split()[1])

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def notify_yaml(values):
    """notify.yaml in the settings' written form: keys in order, texts quoted."""
    lines = []
    for key in sorted(values):
        value = values[key]
        lines.append(f"{key}: {json.dumps(value) if isinstance(value, str) else value}")
    return "\n".join(lines) + "\n"


def settings_for(case, peers):
    base = {"email_password": "", "email_port": 25, "email_server": "", "email_to": "",
            "email_username": "", "local_timeout": 5, "webhook_timeout": 5, "webhook_url": ""}
    if case == "idle":
        return [], base
    if case == "webhook":
        base.update(webhook_url=f"http://127.0.0.1:{peers['http'].port}/silent?access_token=slow",
                    webhook_timeout=0)
        return ["webhook"], base
    peer = peers["drip" if case == "smtp-drip" else "silent"]
    base.update(email_server="127.0.0.1", email_port=peer.port, email_to="ops@example.com",
                email_username="robot@example.com")
    return ["email"], base  # no "email_timeout": no limit of the settings' own


def counts(pid):
    with open(f"/proc/{pid}/status") as f:
        threads = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
    return threads, len(os.listdir(f"/proc/{pid}/fd"))


def parse_ts(text):
    for layout in ("%Y-%m-%d %H:%M:%S.%f", "%Y-%m-%d %H:%M:%S"):
        try:
            return datetime.datetime.strptime(text, layout).timestamp()
        except ValueError:
            pass
    raise ValueError(text)


def log_figures(user):
    """Collection cadence and notifier records from the case's app.log and
    metric log."""
    runs, notices = [], {}
    with open(os.path.join(user.log_dir(), "app.log"), encoding="utf-8", errors="replace") as f:
        for line in f:
            if '"[METRIC_DATA]"' in line:
                if '"cpu_collector"' in line:
                    record = json.loads(line)
                    if record.get("MetricGroup") == "cpu_collector":
                        runs.append(parse_ts(record["ts"]))
                continue
            record = json.loads(line)
            if record["msg"] in ("Notification skipped: the previous one is still being sent",
                                 "Failed to send notification", "Connect error"):
                notices[record["msg"]] = notices.get(record["msg"], 0) + 1
    errors = 0
    metric_log = os.path.join(user.log_dir(), "Corvanta.log")
    if os.path.exists(metric_log):
        with open(metric_log, encoding="utf-8", errors="replace") as f:
            errors = sum(1 for line in f if '"[METRIC_ERROR]"' in line)
    runs.sort()
    # One run a second from the first to the last: a lost sample shows as
    # fewer runs than seconds. Each record is stamped when its collector
    # ends, so single gaps may stretch towards 2 s on a busy machine
    # without anything being lost.
    expected = round(runs[-1] - runs[0]) + 1 if runs else 0
    gaps = [b - a for a, b in zip(runs, runs[1:])]
    return {"runs": len(runs), "expected": expected, "lost": expected - len(runs),
            "max_gap_s": max(gaps) if gaps else 0.0, "metric_errors": errors, "notices": notices}


def main():
    peers = {"http": Peer("http_test_server.py"),
             "drip": Peer("smtp_test_server.py", "--drip", "2"),
             "silent": Peer("smtp_test_server.py", "--silent")}
    # As `ulimit -n 1024` would: the programs started below inherit it.
    resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024))
    accounts, runs = {}, {}
    try:
        for case in CASES:
            user = cw.Account(prefix="corvslow").__enter__()
            accounts[case] = user
            data = user.data_dir()
            os.makedirs(data)
            notify_type, settings = settings_for(case, peers)
            with open(os.path.join(data, "alert.json"), "w", encoding="utf-8") as f:
                json.dump(dict(RULES, notify_type=notify_type), f)
            with open(os.path.join(data, "notify.yaml"), "w", encoding="utf-8") as f:
                f.write(notify_yaml(settings))
            for folder, _, files in os.walk(os.path.join(user.home, "Library")):
                for path in [folder] + [os.path.join(folder, name) for name in files]:
                    os.chown(path, user.uid, user.gid)
            runs[case] = user.start(PROGRAM, name=case)
        for case in CASES:
            runs[case].wait_window(timeout=120)

        start = time.time()
        samples = []  # (seconds, case, threads, fds)
        next_print = 0.0
        print("seconds  " + "  ".join(f"{case:>20}" for case in CASES) + "   (threads/descriptors)", flush=True)
        while True:
            elapsed = time.time() - start
            row = {}
            for case in CASES:
                if runs[case].proc.poll() is not None:
                    raise AssertionError(f"{case}: the program ended ({runs[case].proc.returncode})")
                row[case] = counts(runs[case].pid)
                samples.append((round(elapsed, 1), case, *row[case]))
            if elapsed >= next_print:
                print(f"{elapsed:7.0f}  " + "  ".join(f"{'%d/%d' % row[c]:>20}" for c in CASES), flush=True)
                next_print += STEP
            if elapsed >= DURATION:
                break
            time.sleep(1)
        cw.screenshot("slow-peers-end.png")
    finally:
        for run in runs.values():
            run.kill()
        for peer in peers.values():
            peer.stop()

    with open(os.path.join(OUT, "samples.csv"), "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["seconds", "case", "threads", "descriptors"])
        writer.writerows(samples)

    highest = {case: (max(s[2] for s in samples if s[1] == case), max(s[3] for s in samples if s[1] == case))
               for case in CASES}
    lowest = {case: (min(s[2] for s in samples if s[1] == case), min(s[3] for s in samples if s[1] == case))
              for case in CASES}
    idle = highest.get("idle")
    failures = []
    print()
    for case in CASES:
        figures = log_figures(accounts[case])
        print(f"{case}: threads {lowest[case][0]}..{highest[case][0]}, descriptors {lowest[case][1]}..{highest[case][1]}; "
              f"CPU samples {figures['runs']} of {figures['expected']} seconds (lost {figures['lost']}), "
              f"longest gap {figures['max_gap_s']:.2f} s, "
              f"[METRIC_ERROR] {figures['metric_errors']}; {figures['notices']}")
        # One sample of slack for where the first and the last record fall
        # within their seconds.
        if figures["lost"] > 1 or figures["metric_errors"] or figures["runs"] < DURATION:
            failures.append(f"{case}: collection lost its cadence")
        if idle and case != "idle":
            if highest[case][0] > idle[0] + MAX_EXTRA_THREADS:
                failures.append(f"{case}: {highest[case][0]} threads, idle at most {idle[0]} + {MAX_EXTRA_THREADS}")
            if highest[case][1] > idle[1] + MAX_EXTRA_FDS:
                failures.append(f"{case}: {highest[case][1]} descriptors, idle at most {idle[1]} + {MAX_EXTRA_FDS}")
    for user in accounts.values():
        user.__exit__(None, None, None)
    if idle:
        print(f"limits: threads {idle[0] + MAX_EXTRA_THREADS}, descriptors {idle[1] + MAX_EXTRA_FDS} "
              f"(idle's highest {idle[0]} and {idle[1]})")
    for failure in failures:
        print("FAILED " + failure)
    print("slow peers: " + ("all within bounds" if not failures else f"{len(failures)} check(s) failed"))
    sys.exit(1 if failures else 0)


main()
