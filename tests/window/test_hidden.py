"""The window hidden and shown again, in the real window of build/corvanta
under Xvfb with no window manager: unmapped with xdotool windowunmap (all
that minimising or hiding is to the program there) for 12 s, then mapped
again. Busy loops on every core for part of the hidden period put a peak
in the machine's CPU use that only samples taken while hidden can show:
once the window is back, the overview's CPU chart must hold it, at the
place of the chart that covers the hidden period. The chart's pixels are
read from a screenshot (artifacts/hidden-shown.png).
Run by CTest (label "window"); see corvanta_window.py for the isolation."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corvanta_window as cw  # noqa: E402

cw.enter_isolation()
sys.argv = cw.parse_args(sys.argv)

# The overview's CPU chart in the 1280x768 window centred on the 1600x1000
# screen, dark theme: the columns it may draw in, the rows of its 100 and 0
# grid lines, and its line colour.
CHART_LEFT, CHART_RIGHT = 300, 610
ROW_100, ROW_0 = 504, 596
LINE = (0x22, 0xCB, 0xCB)

# The hidden period, in seconds after the unmap: the busy loops run from
# BUSY[0] to BUSY[1]; the window is mapped again at HIDDEN.
HIDDEN = 12.0
BUSY = (2.0, 8.0)
# The cores this test may load, and the share of the machine's CPU use that
# gives (less where the test is held to some cores, as taskset does).
CORES = sorted(os.sched_getaffinity(0))
PLATEAU = 0.85 * len(CORES) / os.cpu_count()


def line_tops(path):
    """{column: height of the line's highest pixel, 0..1 of the plot} for
    every screen column of the CPU chart where its line is drawn."""
    top, width, height = ROW_100 - 4, CHART_RIGHT - CHART_LEFT, ROW_0 + 2 - (ROW_100 - 4)
    raw = subprocess.run(["convert", path, "-crop", f"{width}x{height}+{CHART_LEFT}+{top}", "+repage",
                          "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    tops = {}
    for x in range(width):
        for y in range(height):
            pixel = raw[(y * width + x) * 3:(y * width + x) * 3 + 3]
            if sum((a - b) ** 2 for a, b in zip(pixel, LINE)) <= 60 * 60:
                tops[CHART_LEFT + x] = (ROW_0 - top - y) / (ROW_0 - ROW_100)
                break
    return tops


class HiddenWindowTest(unittest.TestCase):

    def test_charts_hold_the_samples_of_the_hidden_period(self):
        user = self.enterContext(cw.Account())
        run = user.start(cw.config.program, name="hidden")
        window = run.wait_window()

        # The chart spans its first sample to its last: when the line first
        # shows is the left edge's time, within the polling.
        deadline = time.time() + 30
        while True:
            shot = cw.screenshot("hidden-start.png")
            if len(line_tops(shot)) > 5:
                first_sample = time.time() - 1.0  # a line needs two samples
                break
            self.assertLess(time.time(), deadline, "the overview's CPU chart drew no line")
            time.sleep(0.3)
        time.sleep(4)

        subprocess.run(["xdotool", "windowunmap", "--sync", str(window)], check=True)
        hidden_at = time.time()
        self.assertEqual(cw.window_ids(run.pid), [])
        busy = []
        try:
            time.sleep(BUSY[0])
            busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in CORES]
            time.sleep(BUSY[1] - BUSY[0])
        finally:
            for proc in busy:
                proc.kill()
                proc.wait()
        time.sleep(max(0.0, hidden_at + HIDDEN - time.time()))
        subprocess.run(["xdotool", "windowmap", "--sync", str(window)], check=True)
        time.sleep(1.5)
        shot_at = time.time()
        shot = cw.screenshot("hidden-shown.png")
        tops = line_tops(shot)
        self.assertTrue(tops, f"no CPU chart line in {shot}")

        # Columns to times: the leftmost column is the first sample, the
        # rightmost the last one, taken within a second before the shot.
        left, right = min(tops), max(tops)
        last_sample = shot_at - 0.5
        span = last_sample - first_sample

        def column(t):
            return round(left + (t - first_sample) / span * (right - left))

        # The busy loops' samples (a sample is the CPU use over the second
        # before it) must stand as a plateau near the share they load (100 %
        # when the test may use every core) for several seconds
        # inside the hidden period; a page that missed them would draw a
        # straight line across it, from the last sample before the unmap to
        # the first after the map. A second's margin at each end of the
        # period covers the reading of the chart's ends.
        per_second = (right - left) / span
        inside = [x for x in range(column(hidden_at + 1), column(hidden_at + HIDDEN - 1) + 1) if x in tops]
        plateau, run_ = [], []
        for x in inside:
            run_ = run_ + [x] if tops[x] >= PLATEAU and (not run_ or run_[-1] == x - 1) else (
                [x] if tops[x] >= PLATEAU else [])
            plateau = max(plateau, run_, key=len)
        report = (f"{shot}: columns {left}-{right} for {span:.1f} s; hidden period in columns "
                  f"{inside[:1]}..{inside[-1:]}, heights {[round(tops[x], 2) for x in inside[::5]]}; "
                  f"plateau {plateau[:1]}..{plateau[-1:]}")
        print(report, file=sys.stderr)
        self.assertGreaterEqual(len(plateau), 2.5 * per_second, report)

        cw.close_window(window)
        self.assertEqual(run.wait(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
