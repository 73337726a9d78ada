"""The running system in the real window under Xvfb: collection starts with
the window, rules fire through the in-app notifier, and page calls change
the rules and the cadence. Run by CTest (label "window"); see
corvanta_window.py for the isolation. --program is build/corvanta, --probe
the running-system probe (the same start-up and App with a scripted page)."""

import datetime
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corvanta_window as cw  # noqa: E402

cw.enter_isolation()
sys.argv = cw.parse_args(sys.argv)

COLLECTORS = {"cpu_collector", "cpu_core_collector", "memory_collector", "network_collector",
              "disk_collector", "process_collector"}
IN_APP = "In-app notification triggered for alert:"


def records(user):
    try:
        return user.app_log()
    except (FileNotFoundError, json.JSONDecodeError):
        return []  # not written yet, or a line half written


def wait_for(what, check, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = check()
        if found:
            return found
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def ts(record):
    """The application log's "ts" ("2006-01-02 15:04:05.999999", zeros trimmed)."""
    whole, _, frac = record["ts"].partition(".")
    stamp = datetime.datetime.strptime(whole, "%Y-%m-%d %H:%M:%S")
    return stamp.timestamp() + (float("0." + frac) if frac else 0.0)


def gaps(times):
    return [b - a for a, b in zip(times, times[1:])]


class Commands:
    """Page calls through the probe's scripted page."""

    def __init__(self, user):
        self.dir = os.path.join(user.root, "commands")
        os.makedirs(self.dir)
        os.chmod(self.dir, 0o755)
        self.next = 0

    def call(self, run, method, *args):
        n = self.next
        self.next += 1
        tmp = os.path.join(self.dir, f".cmd-{n}")
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump({"id": n, "method": method, "args": list(args)}, f)
        os.chmod(tmp, 0o644)
        os.rename(tmp, os.path.join(self.dir, f"cmd-{n}.json"))
        marker = f"REPORT {n} "
        out = run.wait_stdout(marker, timeout=30)
        line = next(l for l in out.splitlines() if l.startswith(marker))
        return json.loads(line[len(marker):])


class RunningSystemTest(unittest.TestCase):

    def test_fresh_start_collects_from_every_collector(self):
        with cw.Account() as user:
            run = user.start(cw.config.program, name="program")
            window = run.wait_window()
            data = lambda: {r["MetricGroup"] for r in records(user) if r["msg"] == "[METRIC_DATA]"}
            wait_for("[METRIC_DATA] of all six collectors", lambda: data() >= COLLECTORS, timeout=20)
            self.assertEqual(data(), COLLECTORS)
            time.sleep(8)  # live data on the dashboard; software rendering is slow
            cw.screenshot("running-dashboard.png")
            restarted = [r for r in records(user) if r["msg"] == "Scheduler restarted"]
            self.assertEqual(len(restarted), 1, restarted)
            self.assertEqual(restarted[0]["interval"], 1)
            self.assertEqual(restarted[0]["level"], "info")
            cw.close_window(window)
            self.assertEqual(run.wait(), 0)
            self.assertEqual(user.last_own_record()["msg"], "Application started successfully")

    def test_page_calls_change_rules_and_cadence(self):
        with cw.Account() as user:
            commands = Commands(user)
            run = user.start(cw.config.probe, name="running", env={"CORVANTA_PROBE_COMMANDS": commands.dir})
            window = run.wait_window()
            wait_for("the first collection", lambda: any(r["msg"] == "[METRIC_DATA]" for r in records(user)))

            rule = {"id": "temp", "name": "cpuTemperature", "metric_name": "cpu_temperature",
                    "expression": "$cpu_temperature == 0", "enabled": True, "severity": "warning",
                    "operator": "==", "threshold": 0, "threshold_count": 3,
                    "last_trigger": "0001-01-01T00:00:00Z"}
            self.assertEqual(commands.call(run, "SaveAlert", [rule], ["local"]), {"result": None})
            # GetAlerts answers the saved rules once the engine has reloaded.
            deadline = time.time() + 10
            while True:
                got = commands.call(run, "GetAlerts")["result"]
                if got["alerts"] and got["alerts"][0]["id"] == "temp" or time.time() > deadline:
                    break
            self.assertEqual(got, {"notify_type": ["local"], "alerts": [rule]})

            # cpu_temperature reads 0 on every sample: one notice per three samples.
            fired = []
            deadline = time.time() + 20
            while len(fired) < 4 and time.time() < deadline:
                count = run.stdout().count(IN_APP)
                if count > len(fired):
                    fired.extend([time.time()] * (count - len(fired)))
                time.sleep(0.05)
            self.assertGreaterEqual(len(fired), 4, run.stdout()[-2000:])
            for gap in gaps(fired):
                self.assertTrue(2.0 < gap < 4.0, fired)

            # A save of the general settings: logged, written, and a new cadence.
            before = len(records(user))
            self.assertEqual(commands.call(run, "SaveConfig", {"frequency": 2, "enable_log": True}),
                             {"result": None})
            saved = [r["msg"] for r in records(user)[before:] if r["msg"] in ("Config", "Save Config")]
            self.assertEqual(saved, ["Config", "Save Config"])
            config_record = next(r for r in records(user)[before:] if r["msg"] == "Config")
            self.assertEqual(config_record["save dir========"], {"frequency": 2, "enable_log": True})
            with open(os.path.join(user.data_dir(), "config.yaml"), encoding="utf-8") as f:
                self.assertIn("frequency: 2", f.read())

            restarted = wait_for("the restart", lambda: [r for r in records(user)[before:]
                                                        if r["msg"] == "Scheduler restarted"])
            self.assertEqual(restarted[0]["interval"], 2)
            after = ts(restarted[0])
            cpu = lambda: [ts(r) for r in records(user)
                           if r["msg"] == "[METRIC_DATA]" and r["MetricGroup"] == "cpu_collector"
                           and ts(r) >= after]
            runs = wait_for("four runs at the new cadence", lambda: len(cpu()) >= 4 and cpu(), timeout=20)
            self.assertLess(runs[0] - after, 1.2)  # one run at once
            for gap in gaps(runs[:4]):
                self.assertTrue(1.4 < gap < 2.8, runs)

            cw.close_window(window)
            self.assertEqual(run.wait(), 0)
            self.assertEqual(user.last_own_record()["msg"], "Application started successfully")


if __name__ == "__main__":
    unittest.main(verbosity=2)
