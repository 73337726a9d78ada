"""What every part shares: the screens, the other monitors, the sleeping and
busy processes, and the builds of the program in their windows."""

import ctypes
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from .procs import Subject, tree
from .screen import Screen

# The bench folder, and the tests/window harness the program runs under.
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))
import corvanta_window as cw  # noqa: E402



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
    """One build of the program in its window. Every build, --program as
    much as each --variant, starts the same way: on an Xvfb screen of its
    own and with a home folder of its own, so none shares its X server with
    another program or finds the files that another build's first start
    made, and start figures compare. The screens are the size of the
    harness's, so every window sits at the same place, and the points and
    boxes found on the harness's screen hold on every one."""

    def __init__(self, name, path, user):
        self.name, self.path, self.user = name, path, user
        self.xvfb = Xvfb()
        self.display = self.xvfb.display
        self.screen = Screen(self.display)
        self.home = build_home(user, name)
        self.run = self.subject = self.window = None

    def start(self, label):
        env = {"DISPLAY": self.display, "HOME": self.home}
        self.run = self.user.start(self.path, display=False, env=env, name=f"{label}-{self.name}")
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


def build_home(user, name):
    """The build's home folder in the account, made on first use and kept
    for the run: its settings and the web view's data survive from one
    start to the next, as on a user's machine."""
    home = os.path.join(user.root, "home-" + re.sub(r"[^A-Za-z0-9_.-]", "_", name))
    if not os.path.isdir(home):
        os.makedirs(home)
        os.chown(home, user.uid, user.gid)
    return home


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


def note(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)
