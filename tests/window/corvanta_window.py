"""Harness for tests of the real Corvanta window.

Every test runs
  - inside a fresh network namespace that has only loopback, so nothing the
    program asks of the outside world leaves the machine;
  - on a virtual display of its own (xvfb-run -a);
  - as a throwaway account made with useradd, with a fresh home that the
    account record names and HOME points at; the program finds its folders
    from the account record and its log folder from HOME.

Use it from a unittest module:

    import corvanta_window as cw
    cw.enter_isolation()          # first thing: re-runs the script isolated
    sys.argv = cw.parse_args(sys.argv)
    with cw.Account() as user:
        run = user.start(cw.config.program)
        window = run.wait_window()
        cw.screenshot("started.png")
        cw.close_window(window)
        assert run.wait() == 0
        assert user.last_own_record()["msg"] == "Application started successfully"

Needs root, util-linux (unshare), iproute2, xvfb, xdotool and imagemagick
(import). xvfb-run -a can lose a race for a display number to another run
starting at the same instant: give CTest tests that use this harness the
RESOURCE_LOCK "display".
"""

import json
import os
import pwd
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

INNER_MARK = "CORVANTA_WINDOW_ISOLATED"


class Config:
    """Paths the test script passes on its command line (see parse_args)."""

    program = None   # build/corvanta
    probe = None     # the window probe program
    wm_close = None  # the WM_DELETE_WINDOW sender
    artifacts = None  # folder for screenshots and logs


config = Config()


def parse_args(argv):
    """Takes --program, --probe, --wm-close, --artifacts off argv; returns the rest."""
    rest = [argv[0]]
    i = 1
    while i < len(argv):
        key = argv[i]
        if key in ("--program", "--probe", "--wm-close", "--artifacts") and i + 1 < len(argv):
            setattr(config, key[2:].replace("-", "_"), argv[i + 1])
            i += 2
        else:
            rest.append(key)
            i += 1
    if config.artifacts:
        os.makedirs(config.artifacts, exist_ok=True)
    return rest


def enter_isolation():
    """Re-runs this script in a loopback-only network namespace under its
    own virtual display; returns at once when already there."""
    if os.environ.get(INNER_MARK) == "1":
        return
    if os.geteuid() != 0:
        sys.exit("the window tests need root (useradd, network namespaces)")
    env = dict(os.environ, **{INNER_MARK: "1"})
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    inner = [sys.executable] + sys.argv
    # -noreset: by default the server resets when its last client leaves, and
    # a program started during that reset cannot open the display.
    script = (
        'ip link set lo up && exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" "$@"'
    )
    proc = subprocess.run(["unshare", "--net", "--", "sh", "-c", script, "isolate"] + inner, env=env)
    sys.exit(proc.returncode)


class Run:
    """One start of a program as the account."""

    def __init__(self, account, argv, env, name):
        self.account = account
        self.name = name
        base = os.path.join(account.root, name)
        self.stdout_path = base + ".stdout"
        self.stderr_path = base + ".stderr"
        self._stdout = open(self.stdout_path, "wb")
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(
            argv,
            env=env,
            cwd=account.home,
            stdin=subprocess.DEVNULL,
            stdout=self._stdout,
            stderr=self._stderr,
            user=account.uid,
            group=account.gid,
            extra_groups=[],
        )
        self.pid = self.proc.pid

    def stdout(self):
        with open(self.stdout_path, "r", encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, "r", encoding="utf-8", errors="replace") as f:
            return f.read()

    def _last_records(self):
        try:
            return json.dumps(self.account.app_log()[-3:], ensure_ascii=False)
        except (OSError, ValueError) as e:
            return f"app.log unreadable ({e})"

    def wait_window(self, timeout=60):
        """The X id of this run's visible window titled "Corvanta"."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"{self.name} ended ({self.proc.returncode}) before its window showed:\n"
                                     + self.stderr()[-2000:] + "\nlast records: " + self._last_records())
            ids = window_ids(self.pid)
            if ids:
                return ids[0]
            time.sleep(0.2)
        raise AssertionError(f"no window of {self.name} within {timeout}s")

    def wait_stdout(self, text, timeout=60):
        """Waits until stdout holds `text`; returns the whole output."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            out = self.stdout()
            if text in out:
                return out
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise AssertionError(f"{text!r} not on stdout of {self.name}:\n{self.stdout()[-3000:]}\n{self.stderr()[-2000:]}")

    def wait(self, timeout=30):
        try:
            return self.proc.wait(timeout=timeout)
        finally:
            self._stdout.close()
            self._stderr.close()

    def signal(self, signum):
        self.proc.send_signal(signum)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Account:
    """A throwaway user with a fresh home; removed on exit."""

    def __init__(self, prefix="corvwin"):
        self.name = prefix + secrets.token_hex(4)
        self.root = tempfile.mkdtemp(prefix="corvanta-window-")
        os.chmod(self.root, 0o755)
        self.home = os.path.join(self.root, "home")
        self.runs = []

    def __enter__(self):
        for attempt in range(20):
            proc = subprocess.run(
                ["useradd", "--no-create-home", "--home-dir", self.home, "--shell", "/usr/sbin/nologin",
                 "--user-group", self.name],
                capture_output=True, text=True)
            if proc.returncode == 0:
                break
            if "lock" not in proc.stderr or attempt == 19:  # parallel runs take turns on /etc/passwd
                raise RuntimeError("useradd failed: " + proc.stderr)
            time.sleep(0.25)
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        os.makedirs(self.home)
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(self.runtime)
        os.chmod(self.runtime, 0o700)
        for path in (self.home, self.runtime):
            os.chown(path, self.uid, self.gid)
        if os.environ.get("XAUTHORITY"):
            self.xauthority = os.path.join(self.home, ".Xauthority")
            shutil.copyfile(os.environ["XAUTHORITY"], self.xauthority)
            os.chown(self.xauthority, self.uid, self.gid)
        else:
            self.xauthority = None
        return self

    def __exit__(self, *exc):
        for run in self.runs:
            run.kill()
        for attempt in range(20):
            proc = subprocess.run(["userdel", "--force", self.name], capture_output=True, text=True)
            if proc.returncode == 0 or "lock" not in proc.stderr:
                break
            time.sleep(0.25)
        shutil.rmtree(self.root, ignore_errors=True)
        return False

    def env(self, display=True, extra=None):
        env = {
            "HOME": self.home,
            "USER": self.name,
            "LOGNAME": self.name,
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": self.runtime,
            # Tests only: Xvfb has no GPU, and WebKit's compositing needs one.
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "NO_AT_BRIDGE": "1",
        }
        if display and os.environ.get("DISPLAY"):
            env["DISPLAY"] = os.environ["DISPLAY"]
            if self.xauthority:
                env["XAUTHORITY"] = self.xauthority
        env.update(extra or {})
        return env

    def start(self, program, display=True, env=None, name=None):
        run = Run(self, [program], self.env(display, env), name or f"run{len(self.runs)}")
        self.runs.append(run)
        return run

    def log_dir(self):
        return os.path.join(self.home, "Library", "Application Support", "Corvanta", "logs")

    def app_log(self):
        """The records of app.log, parsed."""
        with open(os.path.join(self.log_dir(), "app.log"), encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def last_own_record(self):
        """The last record of app.log other than a collection run's data: a
        run still going when the window closes may log it after the
        program's own last record, before the process ends."""
        return [r for r in self.app_log() if r["msg"] != "[METRIC_DATA]"][-1]

    def data_dir(self):
        return os.path.join(self.home, "Library", "Application Support", "Corvanta", "Data")


def window_ids(pid):
    """Visible windows titled "Corvanta" of process `pid`."""
    proc = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^Corvanta$"],
                          capture_output=True, text=True)
    return [int(line) for line in proc.stdout.split()]


def all_window_ids():
    proc = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Corvanta$"],
                          capture_output=True, text=True)
    return [int(line) for line in proc.stdout.split()]


def close_window(window):
    """The window manager's close request (WM_DELETE_WINDOW)."""
    subprocess.run([config.wm_close, str(window)], check=True)


def press_keys(window, keys):
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=False)
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True)


def screenshot(name):
    """Saves the whole virtual screen under the artifacts folder."""
    path = os.path.join(config.artifacts or ".", name)
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


def window_geometry(window):
    proc = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                          capture_output=True, text=True, check=True)
    return dict(line.split("=", 1) for line in proc.stdout.split())


def window_position(window):
    geometry = window_geometry(window)
    return int(geometry["X"]), int(geometry["Y"])


def drag(x, y, dx, dy):
    """Presses the left button at screen point (x, y), moves by (dx, dy) in
    steps and releases it."""
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
    subprocess.run(["xdotool", "mousedown", "1"], check=True)
    time.sleep(0.3)
    for step in range(1, 11):
        subprocess.run(["xdotool", "mousemove", str(x + dx * step // 10), str(y + dy * step // 10)], check=True)
        time.sleep(0.05)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)
    time.sleep(0.5)


def click(x, y, button=1):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button)], check=True)


def changed_pixels(before, after):
    """How many pixels differ between two screenshots."""
    proc = subprocess.run(["compare", "-metric", "AE", before, after, "null:"], capture_output=True, text=True)
    return int(float(proc.stderr.split()[0]))


# --- Reading the page through the desktop accessibility service -------------
#
# The page's texts, values and element boxes, read the way a screen reader
# reads them (AT-SPI over the account's own D-Bus session). The program and
# its bridge stay exactly as shipped: nothing is injected into the page.
# Needs dbus-daemon, at-spi2-core, python3-gi and gir1.2-atspi-2.0.

_PAGE_READER = r'''
import json, sys, time
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib

def text_of(node):
    count = Atspi.Text.get_character_count(node)
    return Atspi.Text.get_text(node, 0, count) if count else ""

def document():
    desktop = Atspi.get_desktop(0)
    stack = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
    while stack:
        node = stack.pop()
        try:
            if node.get_role() == Atspi.Role.DOCUMENT_WEB:
                return node
            stack.extend(node.get_child_at_index(k) for k in range(node.get_child_count()))
        except Exception:
            pass
    return None

def describe(node):
    interfaces = node.get_interfaces()
    item = {"role": node.get_role_name(), "name": node.get_name() or "",
            "text": text_of(node) if "Text" in interfaces else "",
            "selected": node.get_state_set().contains(Atspi.StateType.SELECTED),
            "checked": node.get_state_set().contains(Atspi.StateType.CHECKED)}
    if "Value" in interfaces:
        item["value"] = Atspi.Value.get_current_value(node)
    box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
    item["box"] = [box.x, box.y, box.width, box.height]
    return item

def walk(node, out):
    try:
        out.append(describe(node))
        for k in range(node.get_child_count()):
            walk(node.get_child_at_index(k), out)
    except Exception:
        pass  # a node the page replaced while it was being read

def of_role(doc, role):
    rule = Atspi.MatchRule.new(Atspi.StateSet.new([]), Atspi.CollectionMatchType.ALL, {},
                               Atspi.CollectionMatchType.ALL, [role], Atspi.CollectionMatchType.ANY,
                               [], Atspi.CollectionMatchType.ALL, False)
    out = []
    for node in Atspi.Collection.get_matches(doc, rule, Atspi.CollectionSortOrder.CANONICAL, 0, True):
        try:
            out.append(describe(node))
        except Exception:
            pass
    return out

for line in sys.stdin:
    request = line.strip()
    # Applications that joined since the last request announce themselves
    # by signals, which only the main loop takes in.
    while GLib.MainContext.default().iteration(False):
        pass
    try:
        doc = document()
        if doc is None:
            nodes = None
        elif request == "ALL":
            nodes = []
            walk(doc, nodes)
        else:
            nodes = of_role(doc, getattr(Atspi.Role, request))
        print(json.dumps({"nodes": nodes}, ensure_ascii=False), flush=True)
    except Exception as error:
        print(json.dumps({"error": str(error)}), flush=True)
'''


def _atspi_python():
    """An interpreter that has the AT-SPI bindings (the CTest one may not)."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        probe = subprocess.run([candidate, "-c", "import gi; gi.require_version('Atspi', '2.0')"],
                               capture_output=True)
        if probe.returncode == 0:
            return candidate
    raise RuntimeError("no python3 with gi and Atspi 2.0 (python3-gi, gir1.2-atspi-2.0)")


class PageReader:
    """The account's D-Bus session with the accessibility bus, and a reader
    of the page in it. Start the program with `reader.env` so that it joins
    the session:

        with cw.Account() as user, cw.PageReader(user) as page:
            run = user.start(cw.config.program, env=page.env)
            page.nodes("PAGE_TAB")   # [{"role", "name", "text", "box", ...}]
    """

    def __init__(self, account):
        self.account = account
        bus = os.path.join(account.runtime, "bus")
        self.env = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + bus, "NO_AT_BRIDGE": "0"}
        self._bus_path = bus

    def _spawn(self, argv, **kwargs):
        return subprocess.Popen(argv, env=self.account.env(extra=self.env), cwd=self.account.home,
                                user=self.account.uid, group=self.account.gid, extra_groups=[], **kwargs)

    def __enter__(self):
        self._bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"]],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while not os.path.exists(self._bus_path):
            if time.time() > deadline or self._bus.poll() is not None:
                raise RuntimeError("the D-Bus session did not start")
            time.sleep(0.05)
        self._reader = self._spawn([_atspi_python(), "-c", _PAGE_READER], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, encoding="utf-8")
        return self

    def __exit__(self, *exc):
        for proc in (self._reader, self._bus):
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        self._reader.stdin.close()
        self._reader.stdout.close()
        return False

    def nodes(self, role="ALL"):
        """The page's nodes of one AT-SPI role (such as "PAGE_TAB",
        "PROGRESS_BAR", "PUSH_BUTTON"), or all of them in document order
        for "ALL"; None while the page is not there yet. Each node is
        {"role", "name", "text", "selected", "checked", "box": [x, y, w, h]
        on the screen}, with "value" for nodes that hold one."""
        self._reader.stdin.write(role + "\n")
        self._reader.stdin.flush()
        ready, _, _ = select.select([self._reader.stdout], [], [], 60)
        if not ready:
            raise RuntimeError("reading the page: no answer within 60 s")
        answer = json.loads(self._reader.stdout.readline() or '{"error": "the reader ended"}')
        if "error" in answer:
            raise RuntimeError("reading the page: " + answer["error"])
        return answer["nodes"]


def click_node(node):
    """Clicks the middle of a node that PageReader.nodes returned."""
    x, y, w, h = node["box"]
    click(x + w // 2, y + h // 2)
