"""The dashboard page in the real window of build/corvanta under Xvfb: live
figures soon after start, the in-window alert notice of a firing rule, every
tab and page in the dark and the light theme (screenshots kept under
<artifacts>/page-*.png), and the light theme chosen on the settings page
still there after a restart. The page is driven with xdotool clicks and read
through the desktop accessibility service (corvanta_window.PageReader).
The overview's charts are checked by their pixels in both themes (line and
fill colours, the gradients' direction, axis labels), and the Chinese labels
must be drawn with real glyphs, never missing-glyph boxes.
Run by CTest (label "window"); see corvanta_window.py for the isolation."""

import datetime
import json
import os
import socket
import subprocess
import sys
import threading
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


def colour_pixels(path, box, colour, fuzz=15):
    """How many pixels of `box` in a screenshot are close to `colour`."""
    x, y, w, h = box
    proc = subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "-fuzz", f"{fuzz}%",
                           "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour,
                           "-format", "%[fx:round(mean*w*h)]", "info:"], capture_output=True, text=True, check=True)
    return int(proc.stdout)


# The overview's charts on the screen (x, y, width, height): each chart's plot
# with a margin, and the strip left of it where its y axis labels stand.
CPU_CHART = [312, 480, 290, 135]
MEMORY_CHART = [709, 480, 290, 135]
UPLOAD_CHART = [1200, 385, 200, 105]
DOWNLOAD_CHART = [1200, 490, 200, 105]
CPU_LABELS = [268, 485, 50, 125]
MEMORY_LABELS = [665, 485, 50, 125]


def thirds(box):
    """The left and the right third of a box."""
    x, y, w, h = box
    return [x, y, w // 3, h], [x + w - w // 3, y, w // 3, h]


# Per theme: (what, box, colour, at least) for colours that must be there, and
# (what, box, colour, at most) for colours that must not. Fills are the palette
# colours at the chart's fill opacity over the card's background; a
# -90deg gradient runs from its 0 % colour at the right to its 100 % colour at
# the left.
# The anti-aliased edge of a line blends into tones near a fill colour, so an
# absent colour may still show along the line: a few dozen pixels, more when
# the rate drops to 0 and back several times and the line runs long. A
# gradient the wrong way round shows it in many hundreds.
CHART_COLOURS = {
    "dark": {
        "present": [
            ("CPU line", CPU_CHART, "#22cbcb", 150),
            ("CPU fill, 100 % colour at the left", thirds(CPU_CHART)[0], "#1a531e", 60),
            ("CPU fill, 0 % colour at the right", thirds(CPU_CHART)[1], "#7dcac0", 60),
            ("memory line", MEMORY_CHART, "#86bced", 150),
            ("memory fill", MEMORY_CHART, "#6a89ad", 150),
            ("upload line", UPLOAD_CHART, "#e97b35", 100),
            ("upload fill", UPLOAD_CHART, "#94562e", 100),
            ("download line", DOWNLOAD_CHART, "#c13a36", 100),
            ("download fill", DOWNLOAD_CHART, "#7c2b29", 100),
            ("CPU axis labels", CPU_LABELS, "#7e7e7e", 15),
            ("memory axis labels", MEMORY_LABELS, "#7e7e7e", 15),
        ],
        "absent": [
            ("CPU 100 % colour at the right", thirds(CPU_CHART)[1], "#1a531e", 150),
            ("CPU 0 % colour at the left", thirds(CPU_CHART)[0], "#7dcac0", 150),
        ],
    },
    "light": {
        "present": [
            ("CPU line", CPU_CHART, "#247066", 150),
            ("CPU fill, 100 % colour at the left", thirds(CPU_CHART)[0], "#3d7641", 60),
            ("CPU fill, 0 % colour at the right", thirds(CPU_CHART)[1], "#a1ede3", 60),
            ("memory line", MEMORY_CHART, "#215083", 150),
            ("memory fill", MEMORY_CHART, "#8dacd0", 150),
            ("upload line", UPLOAD_CHART, "#215083", 100),
            ("download line", DOWNLOAD_CHART, "#c13a36", 100),
            ("download fill, red 100 % colour at the left", thirds(DOWNLOAD_CHART)[0], "#ec9794", 40),
            ("download fill, blue 0 % colour at the right", thirds(DOWNLOAD_CHART)[1], "#afc5de", 40),
            ("CPU axis labels", CPU_LABELS, "#999b9f", 15),
            ("memory axis labels", MEMORY_LABELS, "#999b9f", 15),
        ],
        "absent": [
            ("CPU 100 % colour at the right", thirds(CPU_CHART)[1], "#3d7641", 150),
            ("download red at the right", thirds(DOWNLOAD_CHART)[1], "#ec9794", 150),
            ("download blue at the left", thirds(DOWNLOAD_CHART)[0], "#afc5de", 150),
        ],
    },
}


def grey_rows(path, box):
    """The pixels of `box` as rows of grey levels (0..255)."""
    x, y, w, h = box
    proc = subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-colorspace", "Gray",
                           "-depth", "8", "-compress", "none", "pgm:-"], capture_output=True, text=True, check=True)
    values = [int(v) for v in proc.stdout.split()[4:]]
    width = int(proc.stdout.split()[1])
    return [values[i:i + width] for i in range(0, len(values), width)]


def missing_glyph_boxes(rows):
    """How many glyphs of a rendered text are missing-glyph boxes: a glyph
    (a run of inked columns) whose ink outline is a closed rectangle. The
    background is the most common grey level."""
    flat = [v for row in rows for v in row]
    background = max(set(flat), key=flat.count)
    ink = [[abs(v - background) > 80 for v in row] for row in rows]
    columns = [any(row[c] for row in ink) for c in range(len(ink[0]))]
    boxes, c = 0, 0
    while c < len(columns):
        if not columns[c]:
            c += 1
            continue
        left = c
        while c < len(columns) and columns[c]:
            c += 1
        right = c - 1
        inked_rows = [r for r, row in enumerate(ink) if any(row[left:right + 1])]
        top, bottom = inked_rows[0], inked_rows[-1]
        if right - left < 5 or bottom - top < 5:
            continue
        edge = lambda cells: sum(cells) / len(cells) >= 0.9  # noqa: E731
        if (edge([ink[r][left] for r in range(top, bottom + 1)]) and edge([ink[r][right] for r in range(top, bottom + 1)])
                and edge(ink[top][left:right + 1]) and edge(ink[bottom][left:right + 1])):
            boxes += 1
    return boxes


def cjk_characters(strings):
    return sorted({ch for text in strings for ch in text if "\u4e00" <= ch <= "\u9fff"})


class LoopbackLoad:
    """Work for the charts to show: bytes over loopback at a varying rate
    (the network rates) and one low-priority busy process (the CPU)."""

    def __enter__(self):
        self.stop = threading.Event()
        server = socket.create_server(("127.0.0.1", 0))
        port = server.getsockname()[1]
        self.threads = [threading.Thread(target=self.sink, args=(server,), daemon=True),
                        threading.Thread(target=self.source, args=(port,), daemon=True)]
        for thread in self.threads:
            thread.start()
        self.spinner = subprocess.Popen(["nice", "-n", "19", sys.executable, "-c", "while True: pass"])
        return self

    def sink(self, server):
        connection, _ = server.accept()
        while not self.stop.is_set() and connection.recv(65536):
            pass
        connection.close()
        server.close()

    def source(self, port):
        with socket.create_connection(("127.0.0.1", port)) as connection:
            tick = 0
            while not self.stop.is_set():
                tick += 1
                connection.sendall(b"x" * (20000 + 15000 * (tick % 7)))
                time.sleep(0.05)

    def __exit__(self, *exc):
        self.stop.set()
        self.spinner.kill()
        self.spinner.wait()
        return False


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
        self.seen_texts = set()

    # -- helpers -------------------------------------------------------------

    def node(self, role, name):
        """The first node of `role` whose name or text is `name`, waiting for it."""
        return wait_for(f"{role} {name!r}", lambda: next(
            (n for n in self.page.nodes(role) or []
             if name in (n["name"].strip(), n["text"].strip()) or n["name"].endswith(" " + name)), None))

    def notices(self):
        """Texts of the open alert notices."""
        return [t for t in texts(self.page.nodes() or []) if "发生报警" in t or "(告警阈值)" in t]

    def save_and_wait(self, path):
        """Clicks 保存 and waits until `path` has been written anew. The
        toast 保存成功 shows for only about 3 s, which a walk of the
        accessibility tree on a loaded machine can miss; the written file
        is what the save leaves behind for good (the Chromium page tests
        read the toast itself)."""
        def identity():
            try:
                st = os.stat(path)
            except FileNotFoundError:
                return None
            return st.st_ino, st.st_mtime_ns, st.st_size
        before = identity()
        cw.click_node(self.node("PUSH_BUTTON", "保存"))
        wait_for(f"{os.path.basename(path)} to be written", lambda: identity() != before, timeout=30)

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
        self.seen_texts.update(on_page)
        self.assertFalse([t for t in on_page if "NaN" in t], on_page)
        time.sleep(1)

    def visit_everything(self, theme, read_texts):
        """Screenshots of the five tabs, the alert page and the settings page,
        starting on the overview. With `read_texts` every view's texts are
        read (slow); otherwise only the tab or page is checked."""
        for label, name, expected in TABS:
            if label != "总览":
                cw.click_node(self.node("PAGE_TAB", label))
            wait_for(f"tab {label} selected", lambda: [n["name"] for n in self.page.nodes("PAGE_TAB") or []
                                                       if n["selected"]] == [label])
            if read_texts:
                self.settle(expected)
            else:
                time.sleep(1.5)
            path = self.shot(f"{name}-{theme}")
            self.assert_theme(path, theme)
            if name == "overview":
                self.assert_chart_colours(path, theme)
                self.assert_real_glyphs(path, "PAGE_TAB", label)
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

    def assert_chart_colours(self, path, theme):
        wanted = CHART_COLOURS[theme]
        found = {what: colour_pixels(path, box, colour, fuzz=10) for what, box, colour, _ in
                 wanted["present"] + wanted["absent"]}
        self.assertEqual([what for what, _, _, least in wanted["present"] if found[what] < least], [],
                         f"{path}: {found}")
        self.assertEqual([what for what, _, _, most in wanted["absent"] if found[what] > most], [],
                         f"{path}: {found}")

    def assert_real_glyphs(self, path, role, name):
        """The label `name` is drawn with glyphs, not missing-glyph boxes."""
        x, y, w, h = self.node(role, name)["box"]
        self.assertEqual(missing_glyph_boxes(grey_rows(path, [x, y, w, h])), 0, f"{name!r} in {path}")

    def assert_theme(self, path, theme):
        level = brightness(path)
        if theme == "dark":
            self.assertLess(level, 0.3, path)
        else:
            self.assertGreater(level, 0.7, path)

    def start(self):
        run = self.user.start(cw.config.program, env=self.page.env, name=f"program{len(self.user.runs)}")
        return run, run.wait_window()

    # -- the tests -----------------------------------------------------------

    def test_missing_glyph_boxes_are_told_from_chinese_glyphs(self):
        """The box check itself, on the text stack the web view draws with
        (Pango and fontconfig): with fonts that lack Chinese the label is two
        boxes; with the system's fonts, which must have one for :lang=zh, it
        is none."""
        self.assertTrue(subprocess.run(["fc-list", ":lang=zh", "family"], capture_output=True, text=True,
                                       check=True).stdout.strip(), "fontconfig has no font for :lang=zh")
        folder = self.user.root
        latin_only = os.path.join(folder, "latin-only.conf")
        with open(latin_only, "w", encoding="utf-8") as f:
            f.write('<?xml version="1.0"?><fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>'
                    f'<cachedir>{folder}/fc-cache</cachedir></fontconfig>')
        for config, boxes in ((latin_only, 2), (None, 0)):
            image = os.path.join(folder, f"label-{boxes}.png")
            env = dict(os.environ, **({"FONTCONFIG_FILE": config} if config else {}))
            subprocess.run(["pango-view", "--no-display", "--font=sans 14", "--text=总览", "-o", image],
                           env=env, check=True, capture_output=True)
            proc = subprocess.run(["identify", "-format", "%w %h", image], capture_output=True, text=True, check=True)
            w, h = (int(v) for v in proc.stdout.split())
            self.assertEqual(missing_glyph_boxes(grey_rows(image, [0, 0, w, h])), boxes, config)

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
        # The aim is two seconds on an idle machine: the first collection
        # run after the page has subscribed. Speed is not asserted here (a
        # loaded two-core CI machine has taken 14 s to start WebKit); the
        # figure is kept for reading, and the wait only catches a page that
        # never gets the data.
        wait_for("the overview's dials to leave 0", dials_drawn, timeout=60, every=0)
        live_after = time.time() - started
        with open(os.path.join(cw.config.artifacts, "page-live-after.txt"), "w") as f:
            f.write(f"{live_after:.2f}\n")
        print(f"live figures {live_after:.2f}s after start", file=sys.stderr)

        # The firing rule's notice, top right.
        run.wait_stdout(IN_APP, timeout=10)
        wait_for("the notice on screen", lambda: colour_pixels(cw.screenshot("page-notice-dark.png"), NOTICE,
                                                                 WARNING) >= 20, timeout=10, every=0)
        cw.close_window(window)
        self.assertEqual(run.wait(), 0)

        # Then read through the accessibility service: the figures are numbers.
        # Loopback traffic and a busy process give the charts something to draw.
        self.enterContext(LoopbackLoad())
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
        self.save_and_wait(os.path.join(data, "alert.json"))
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

        # Every Chinese character the page showed has a font that draws it.
        shown = cjk_characters(self.seen_texts)
        self.assertGreater(len(shown), 30, shown)
        covering = subprocess.run(["fc-list", ":charset=" + " ".join(f"{ord(ch):x}" for ch in shown), "family"],
                                  capture_output=True, text=True, check=True).stdout
        self.assertTrue(covering.strip(), "no font draws all of " + "".join(shown))

        # Light, chosen and saved on the settings page (we are on it now).
        cw.click_node(self.node("RADIO_BUTTON", "亮色"))
        time.sleep(1)
        self.save_and_wait(os.path.join(data, "config.yaml"))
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
        self.assertEqual(self.user.last_own_record()["msg"], "Application started successfully")


if __name__ == "__main__":
    unittest.main(verbosity=2)
