"""The dashboard page in the real window of build/corvanta under Xvfb: live
figures soon after start, the in-window alert notice of a firing rule, every
tab and page in the dark and the light theme (screenshots kept under
<artifacts>/page-*.png), and the light theme chosen on the settings page
still there after a restart. The page is driven with xdotool clicks and read
through the desktop accessibility service (corvanta_window.PageReader).
Run by CTest (label "window"); see corvanta_window.py for the isolation."""

import datetime
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corvanta_window as cw  # noqa: E402

cw.enter_isolation()
sys.argv = cw.parse_args(sys.argv)

IN_APP = "In-app notification triggered for alert:"

# Fires at every sample: the CPU collector reports cpu_temperature as 0.
FIRING_RULES = {
    "notify_type": ["local"],
    "alerts": [{"id": "temp", "name": "cpuTemperature", "metric_name": "cpu_temperature",
                "expression": "$cpu_temperature == 0", "enabled": True, "severity": "warning",
                "operator": "==", "threshold": 0, "threshold_count": 1,
                "last_trigger": "0001-01-01T00:00:00Z"}],
}

# A text each view shows once it is the one on screen.
TABS = [("总览", "overview", "主机名"), ("CPU", "cpu", "多核使用率"), ("内存", "memory", "可用内存："),
        ("网络", "network", "下载速率"), ("磁盘", "disk", "磁盘读")]


def wait_for(what, check, timeout=20, every=0.2):
    deadline = time.time() + timeout
    while True:
        found = check()
        if found:
            return found
        if time.time() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(every)


def brightness(path):
    """Mean grey level (0..1) of the 1280x768 window centred on the screen."""
    proc = subprocess.run(["convert", path, "-crop", "1280x768+160+116", "-colorspace", "Gray",
                           "-format", "%[fx:mean]", "info:"], capture_output=True, text=True, check=True)
    return float(proc.stdout)


# The overview's dials as laid out in the 1280x768 window centred on the
# 1600x1000 screen (x, y, width, height), with the colour of their arc in the
# dark theme: CPU, then memory. The content area's scroll bar takes its
# width from the row of cards.
DIALS = [([309, 388, 100, 100], "#53a660"), ([703, 388, 100, 100], "#1668dc")]
# Where the alert notices stack, and their warning icon's colour (dark).
NOTICE = [1000, 116, 440, 200]
WARNING = "#d89614"


def colour_pixels(path, box, colour):
    """How many pixels of `box` in a screenshot are close to `colour`."""
    x, y, w, h = box
    proc = subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "-fuzz", "15%",
                           "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour,
                           "-format", "%[fx:round(mean*w*h)]", "info:"], capture_output=True, text=True, check=True)
    return int(proc.stdout)


# The monitoring page's content area ends at the window's right edge with its
# vertical scroll bar (x, y, width, height on the screen, below the header).
SCROLL_BAR = [1432, 190, 6, 690]


def scroll_bar_shown(path):
    """Whether the content area's scroll bar is drawn: its thumb stands out
    from its track (an overlay bar, shown only under the pointer, leaves the
    strip one colour)."""
    x, y, w, h = SCROLL_BAR
    proc = subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "-colorspace", "Gray",
                           "-format", "%[fx:standard_deviation]", "info:"], capture_output=True, text=True, check=True)
    return float(proc.stdout) > 0.03


def texts(nodes):
    return [n["text"] or n["name"] for n in nodes if n["text"] or n["name"]]


class PageWindowTest(unittest.TestCase):

    def setUp(self):
        self.user = cw.Account().__enter__()
        self.addCleanup(self.user.__exit__, None, None, None)
        self.page = cw.PageReader(self.user).__enter__()
        self.addCleanup(self.page.__exit__, None, None, None)

    # -- helpers -------------------------------------------------------------

    def node(self, role, name):
        """The first node of `role` whose name or text is `name`, waiting for it."""
        return wait_for(f"{role} {name!r}", lambda: next(
            (n for n in self.page.nodes(role) or []
             if name in (n["name"].strip(), n["text"].strip()) or n["name"].endswith(" " + name)), None))

    def notices(self):
        """Texts of the open alert notices."""
        return [t for t in texts(self.page.nodes() or []) if "发生报警" in t or "(告警阈值)" in t]

    def wait_toast(self):
        wait_for("the toast 保存成功", lambda: any("保存成功" in t for t in texts(self.page.nodes())))

    def shot(self, name):
        # The pointer off the window: no hover tooltips in the picture.
        subprocess.run(["xdotool", "mousemove", "--sync", "5", "5"], check=True)
        time.sleep(0.5)
        return cw.screenshot(f"page-{name}.png")

    def show_menu(self, label, expected_text):
        cw.click_node(self.node("MENU_ITEM", label))
        self.settle(expected_text)

    def settle(self, expected_text):
        """Waits until the page shows `expected_text`, which no text on the
        page spells NaN, then a little for the charts to draw."""
        on_page = wait_for(repr(expected_text), lambda: (
            lambda t: t if any(expected_text in x for x in t) else None)(texts(self.page.nodes() or [])))
        self.assertFalse([t for t in on_page if "NaN" in t], on_page)
        time.sleep(1)

    def visit_everything(self, theme, read_texts):
        """Screenshots of the five tabs, the alert page and the settings page,
        starting on the overview. With `read_texts` every view's texts are
        read (slow); otherwise only the tab or page is checked."""
        for label, name, expected in TABS:
            if label != "总览":
                cw.click_node(self.node("PAGE_TAB", label))
            wait_for(f"tab {label} selected", lambda: [n["name"] for n in self.page.nodes("PAGE_TAB")
                                                       if n["selected"]] == [label])
            if read_texts:
                self.settle(expected)
            else:
                time.sleep(1.5)
            path = self.shot(f"{name}-{theme}")
            self.assert_theme(path, theme)
            if name == "overview":
                self.assertTrue(scroll_bar_shown(path), path)
        for label, name, expected, landmark in (("告警", "alert", "如果发送报警,通知", ("PAGE_TAB", "设置告警")),
                                                ("设置", "settings", "监控频率", ("RADIO_BUTTON", "暗色"))):
            cw.click_node(self.node("MENU_ITEM", label))
            self.node(*landmark)
            if read_texts:
                self.settle(expected)
            else:
                time.sleep(1)
            self.assert_theme(self.shot(f"{name}-{theme}"), theme)

    def assert_theme(self, path, theme):
        level = brightness(path)
        if theme == "dark":
            self.assertLess(level, 0.3, path)
        else:
            self.assertGreater(level, 0.7, path)

    def start(self):
        run = self.user.start(cw.config.program, env=self.page.env, name=f"program{len(self.user.runs)}")
        return run, run.wait_window()

    # -- the test ------------------------------------------------------------

    def test_dashboard_in_the_real_window(self):
        data = self.user.data_dir()
        os.makedirs(data)
        with open(os.path.join(data, "alert.json"), "w", encoding="utf-8") as f:
            json.dump(FIRING_RULES, f)
        for folder, _, files in os.walk(os.path.join(self.user.home, "Library")):
            for path in [folder] + [os.path.join(folder, name) for name in files]:
                os.chown(path, self.user.uid, self.user.gid)

        # First as a user runs it, without the accessibility service.
        started = time.time()
        run = self.user.start(cw.config.program, name="plain")
        window = run.wait_window()

        # Live figures: the overview's CPU and memory dials leave 0 (memory use
        # is never 0; the CPU is busy drawing this very window).
        def dials_drawn():
            path = cw.screenshot("page-live.png")
            return all(colour_pixels(path, box, colour) >= 8 for box, colour in DIALS)
        wait_for("the overview's dials to leave 0", dials_drawn, timeout=20, every=0)
        live_after = time.time() - started
        # The aim is three seconds on an idle machine: the first collection
        # run after the page has subscribed. Speed is not asserted here (a
        # loaded CI machine starts WebKit slowly); the figure is kept for
        # reading, and the bound only catches a page that misses the data.
        with open(os.path.join(cw.config.artifacts, "page-live-after.txt"), "w") as f:
            f.write(f"{live_after:.2f}\n")
        print(f"live figures {live_after:.2f}s after start", file=sys.stderr)
        self.assertLess(live_after, 10.0)

        # The firing rule's notice, top right.
        run.wait_stdout(IN_APP, timeout=10)
        wait_for("the notice on screen", lambda: colour_pixels(cw.screenshot("page-notice-dark.png"), NOTICE,
                                                                 WARNING) >= 20, timeout=10, every=0)
        cw.close_window(window)
        self.assertEqual(run.wait(), 0)

        # Then read through the accessibility service: the figures are numbers.
        run, window = self.start()
        self.settle("主机名")
        circles = [n for n in self.page.nodes("PROGRESS_BAR") if abs(n["box"][2] - n["box"][3]) <= 4]
        self.assertEqual([n["box"] for n in circles], [box for box, _ in DIALS])
        for dial in circles:
            self.assertTrue(0 < dial["value"] <= 100, circles)

        # The notice's title is the sample's local time.
        shown = wait_for("the alert notice", self.notices, timeout=10)
        self.assertIn("cpu_temperature: 0==0(告警阈值)", shown)
        titles = [t for t in shown if t.endswith("发生报警")]
        self.assertTrue(titles, shown)
        # The program's local time: the system zone, as the harness sets no TZ.
        clock = subprocess.run(["date", "+%H:%M:%S"], env={"PATH": "/usr/bin:/bin"},
                               capture_output=True, text=True, check=True).stdout.strip()
        now = datetime.datetime.strptime(clock, "%H:%M:%S")
        for title in titles:
            self.assertRegex(title, r"^\d\d:\d\d:\d\d发生报警$")
            age = (now - datetime.datetime.strptime(title[:8], "%H:%M:%S")).total_seconds() % 86400
            self.assertLess(age, 30, title)

        # Remove the rule on the alert page and save: the notices stop, and
        # the open ones close by themselves after 5 s.
        self.show_menu("告警", "如果发送报警,通知")
        cw.click_node(self.node("IMAGE", "minus-circle"))
        wait_for("the rule row to go", lambda: not [n for n in self.page.nodes("IMAGE") if n["name"] == "minus-circle"])
        cw.click_node(self.node("PUSH_BUTTON", "保存"))
        self.wait_toast()
        with open(os.path.join(data, "alert.json"), encoding="utf-8") as f:
            saved = json.load(f)
        self.assertEqual(saved["notify_type"], ["local"])
        self.assertFalse(saved["alerts"])
        time.sleep(1.5)  # a run that began before the save may still fire
        count = run.stdout().count(IN_APP)
        wait_for("the notices to close", lambda: not self.notices(), timeout=10, every=0.5)
        self.assertEqual(run.stdout().count(IN_APP), count)
        cw.click_node(self.node("MENU_ITEM", "监控大盘"))

        self.visit_everything("dark", read_texts=True)

        # Light, chosen and saved on the settings page (we are on it now).
        cw.click_node(self.node("RADIO_BUTTON", "亮色"))
        time.sleep(1)
        cw.click_node(self.node("PUSH_BUTTON", "保存"))
        self.wait_toast()
        cw.click_node(self.node("MENU_ITEM", "监控大盘"))
        self.visit_everything("light", read_texts=False)

        cw.close_window(window)
        self.assertEqual(run.wait(), 0)

        # The stored theme survives a restart.
        run, window = self.start()
        self.settle("主机名")
        self.assert_theme(self.shot("restarted-light"), "light")
        cw.close_window(window)
        self.assertEqual(run.wait(), 0)
        self.assertEqual(self.user.app_log()[-1]["msg"], "Application started successfully")


if __name__ == "__main__":
    unittest.main(verbosity=2)
