"""The real window under Xvfb: the page loads, calls and events cross the
bridge both ways, and the program ends as it should on every kind of close.
Run by CTest (label "window"); see corvanta_window.py for the isolation."""

import json
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corvanta_window as cw  # noqa: E402

cw.enter_isolation()
sys.argv = cw.parse_args(sys.argv)


def reports(output):
    """The probe's "REPORT <what> <json>" lines as {what: value}."""
    found = {}
    for line in output.splitlines():
        if line.startswith("REPORT "):
            _, what, value = line.split(" ", 2)
            found[what] = json.loads(value)
    return found


class ProbeWindowTest(unittest.TestCase):
    """A test object bound to the real window, with a test page."""

    def test_page_calls_events_and_stored_theme(self):
        with cw.Account() as user:
            run = user.start(cw.config.probe, name="probe")
            window = run.wait_window()
            out = run.wait_stdout("REPORT backend")
            got = reports(out)
            self.assertNotIn("failure", got)
            # The bridge scripts come first in the head, before the page's own.
            self.assertEqual(got["head"], ["SCRIPT", "SCRIPT", "META"])
            self.assertIsNone(got["theme"])
            # A misspelt asset is an empty 404, not the index page.
            self.assertEqual(got["missing"], [404, 0])
            # Keys matched without regard to case; result map keys sorted.
            self.assertEqual(got["call"], {"a": True, "echo": "hi", "z": 1})
            self.assertTrue(got["reject"].startswith("error parsing arguments: "), got["reject"])
            # A back-end event reached the page listener with its items spread.
            self.assertEqual(got["event"], [42, {"k": "v"}, "text"])
            # A page event reached the back end JSON-decoded.
            self.assertEqual(got["backend"], [{"n": 1}, 2])
            self.assertEqual(reports(run.wait_stdout("REPORT stayed"))["stayed"], "corvanta://localhost/")

            geometry = cw.window_geometry(window)
            self.assertEqual((geometry["WIDTH"], geometry["HEIGHT"]), ("1280", "768"))
            # Centred on the 1600x1000 screen.
            self.assertEqual((geometry["X"], geometry["Y"]), ("160", "116"))
            cw.screenshot("probe-window.png")

            # A press on the drag-style bar moves the window; a press on the
            # button inside it does not.
            x, y = cw.window_position(window)
            cw.drag(x + 450, y + 140, 120, 50)
            self.assertEqual(cw.window_position(window), (x, y))
            cw.drag(x + 100, y + 140, 120, 50)
            moved = cw.window_position(window)
            self.assertGreater(moved[0], x + 60)
            self.assertGreater(moved[1], y + 25)

            # A right click on a text input shows no context menu: the screen
            # stays as it was, but for the input's caret.
            x, y = moved
            cw.click(x + 100, y + 310)
            time.sleep(0.5)
            before = cw.screenshot("probe-before-right-click.png")
            cw.click(x + 100, y + 310, button=3)
            time.sleep(1)
            after = cw.screenshot("probe-after-right-click.png")
            self.assertLess(cw.changed_pixels(before, after), 400)

            cw.close_window(window)
            self.assertEqual(run.wait(), 0)
            self.assertIn("RUN OK", run.stdout())

            # The page's local storage survives a restart.
            again = user.start(cw.config.probe, name="probe-again")
            again.wait_window()
            self.assertEqual(reports(again.wait_stdout("REPORT backend"))["theme"], "light")
            again.signal(signal.SIGTERM)
            self.assertEqual(again.wait(), 0)


class ProgramWindowTest(unittest.TestCase):
    """The program itself, build/corvanta."""

    def assertLastRecord(self, user, msg):
        record = user.last_own_record()
        self.assertEqual(record["msg"], msg, user.app_log()[-3:])
        return record

    def test_close_request_ends_with_status_0(self):
        with cw.Account() as user:
            run = user.start(cw.config.program, name="program")
            window = run.wait_window()
            # The application icon reaches the window manager in the sizes
            # desktops use (GTK would drop the carried 1024 px image).
            # xprop reads only the first 500 kB of a property unless told more.
            icon = subprocess.run(["xprop", "-len", "10000000", "-id", str(window), "_NET_WM_ICON"],
                                  capture_output=True, text=True, check=True).stdout
            self.assertNotIn("not found", icon)
            sizes = re.findall(r"Icon \((\d+) x (\d+)\)", icon)
            self.assertEqual(sorted({int(w) for w, h in sizes if w == h}), [16, 24, 32, 48, 64, 128, 256], sizes)
            time.sleep(8)  # let the page render for the screenshot
            cw.screenshot("program-window.png")
            cw.close_window(window)
            self.assertEqual(run.wait(), 0)
            record = self.assertLastRecord(user, "Application started successfully")
            self.assertEqual(record["level"], "info")
            # The folders come from the account record.
            self.assertTrue(os.path.isdir(user.data_dir()))

    def test_interrupt_and_terminate_signals(self):
        for signum in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signum), cw.Account() as user:
                run = user.start(cw.config.program, name="program")
                run.wait_window()
                run.signal(signum)
                self.assertEqual(run.wait(), 0)
                self.assertIn("\nCtrl+C detected. Shutting down...\n", run.stderr())
                self.assertLastRecord(user, "Application started successfully")

    def test_ctrl_q_quits(self):
        with cw.Account() as user:
            run = user.start(cw.config.program, name="program")
            window = run.wait_window()
            cw.press_keys(window, "ctrl+q")
            self.assertEqual(run.wait(), 0)
            self.assertLastRecord(user, "Application started successfully")

    def test_without_a_display_logs_the_error_and_exits_0(self):
        with cw.Account() as user:
            run = user.start(cw.config.program, display=False, name="program")
            self.assertEqual(run.wait(), 0)
            record = self.assertLastRecord(user, "Error starting application")
            self.assertEqual(record["level"], "error")
            self.assertIn("cannot open display", record["error"])

    def test_two_starts_open_two_windows(self):
        with cw.Account() as user:
            first = user.start(cw.config.program, name="first")
            second = user.start(cw.config.program, name="second")
            windows = [first.wait_window(), second.wait_window()]
            self.assertNotEqual(windows[0], windows[1])
            for window, run in zip(windows, (first, second)):
                cw.close_window(window)
                self.assertEqual(run.wait(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
