"""A private X desktop (Xvfb, openbox, optionally a trayer notification area) and
the real tovik program running on it with fakes of the Windows side."""

import collections
import datetime
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import xlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# The build folder under test: build/, or another one named by TOVIK_BUILD (run --build).
BUILD = os.path.abspath(os.environ.get("TOVIK_BUILD") or os.path.join(ROOT, "build"))
PROGRAM = os.path.join(BUILD, "tovik")
# The same program with the page probe, which tells what the HUD page shows.
PROBED_PROGRAM = os.path.join(BUILD, "tovik_probed")
FAKES = os.path.join(ROOT, "tests", "fakes")
ARTIFACTS = os.path.join(BUILD, "e2e-artifacts")

# The program's version, as project() in the top-level CMakeLists.txt sets it.
with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as _cmake:
    TOVIK_VERSION = re.search(r"project\(tovik VERSION ([0-9.]+)", _cmake.read()).group(1)
DISTRO = "Ubuntu"
USER = "alice"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Event(collections.namedtuple("Event", "time level message family operation_id")):
    """One log line."""

    def line(self):
        return (self.level, self.message, self.family, self.operation_id)


def wait_until(condition, timeout=10.0, interval=0.02):
    """Polls until `condition()` gives something true; returns it, or None."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def process_children():
    """Each process's children, from /proc: {parent pid: [pid, ...]}."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(parent, []).append(int(entry))
    return children


def process_tree(root):
    """`root` and every process below it."""
    children, tree, todo = process_children(), [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def process_name(pid):
    """The process's name as the kernel keeps it (15 bytes at most), or "?"."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def capture_log_from_start(events):
    """The log lines from the start of the first capture (operation 1) on."""
    lines = [e.line() for e in events]
    return lines[lines.index(("INFO", "capture operation started", "state.transition", 1)):]


def stored_capture_log(path, distro):
    """Every log line of a first capture that stored `path` through \\\\wsl$\\<distro>, in
    order: both programs write the same."""
    host = f"\\\\wsl$\\{distro}" + path.replace("/", "\\")
    return [
        ("INFO", "capture operation started", "state.transition", 1),
        ("INFO", "phase=Snipping version=2", "state.transition", 0),
        ("INFO", "phase=Snipping version=2", "state.emit", 0),
        ("INFO", "starting capture flow", "snip.start", 1),
        ("INFO", "launching ms-screenclip", "snip.windows", 1),
        ("INFO", "phase=Saving version=3", "state.transition", 0),
        ("INFO", "phase=Saving version=3", "state.emit", 0),
        ("INFO", "writing PNG from clipboard", "save.start", 1),
        ("INFO", f"saved file {path}", "save.done", 1),
        ("INFO", f"saved host path {host}", "save.path", 1),
        ("INFO", "phase=Idle version=4", "state.transition", 0),
        ("INFO", "phase=Idle version=4", "state.emit", 0),
        ("INFO", "capture saved successfully", "save.complete", 1),
    ]


def read_log_events(path):
    """Every log line of the file as an Event; `line()` drops the time."""
    pattern = re.compile(r'^(\S+Z)\s+(\w+) (.*) family="([^"]*)" operation_id=(\d+)$')
    events = []
    with open(path, errors="replace") as log:
        for line in log:
            match = pattern.match(line.rstrip("\r\n"))
            if match:
                stamp, level, message, family, op = match.groups()
                at = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ")
                events.append(Event(at.replace(tzinfo=datetime.timezone.utc).timestamp(),
                                    level, message, family, int(op)))
    return events


class Desktop:
    """An X server of its own with a window manager, and a tray when asked for; or,
    given `display`, one that is already running (nothing is started or stopped)."""

    def __init__(self, tray=True, display=None):
        self.processes = []
        if display:
            self.display = display
            self.env = dict(os.environ, DISPLAY=display)
            self.env.pop("WAYLAND_DISPLAY", None)
            self.x = xlib.Display(display)
            return
        read_end, write_end = os.pipe()
        self.processes.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write_end)
        with os.fdopen(read_end) as announced:
            number = announced.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.x = xlib.Display(self.display)
        # A desktop session has its own message bus; without one, GLib and WebKit
        # would try to start a bus for every process and wait for that.
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        bus.stdout.close()
        # Openbox and trayer announce themselves by owning their selections.
        self._start(["openbox"], "WM_S0")
        if tray:
            self._start(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                         "request", "--height", "24", "--SetDockType", "true"],
                        "_NET_SYSTEM_TRAY_S0")

    def _start(self, argv, selection):
        self.processes.append(subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
        if not wait_until(lambda: self.x.selection_owned(selection), timeout=10):
            raise RuntimeError(f"{argv[0]} did not start")

    def run(self, *argv, check=True, timeout=10):
        return subprocess.run(list(argv), env=self.env, capture_output=True, text=True,
                              timeout=timeout, check=check).stdout

    def key(self, keys):
        self.run("xdotool", "key", keys)

    def click(self, window, x, y, button=1):
        self.run("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click",
                 str(button))

    def search(self, *criteria):
        out = self.run("xdotool", "search", *criteria, check=False)
        return [int(line) for line in out.split()]

    def mapped(self, window):
        return "Map State: IsViewable" in self.run("xwininfo", "-id", str(window), check=False)

    def geometry(self, window):
        info = self.run("xwininfo", "-id", str(window))
        field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                field("Height"))

    def clipboard_text(self):
        result = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.env,
                                capture_output=True, timeout=5)
        return result.stdout.decode(errors="replace") if result.returncode == 0 else None

    def screenshot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name)
        self.run("import", "-window", "root", path, timeout=20)
        return path

    def other_window(self):
        """Another program's window, with the keyboard focus."""
        process = subprocess.Popen(["xmessage", "-name", "e2e-other", "another program"],
                                   env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(process)
        window = wait_until(lambda: self.search("--onlyvisible", "--classname", "^e2e-other$"))
        if not window:
            raise RuntimeError("the other program's window did not appear")
        # Asked again until it holds: on a busy machine the window manager may not
        # manage the new window yet when the first request comes, and drops it.
        def focused():
            if self.run("xdotool", "getactivewindow", check=False).strip() == str(window[0]):
                return True
            self.run("xdotool", "windowactivate", str(window[0]), check=False)
            return False
        if not wait_until(focused, timeout=15, interval=0.2):
            raise RuntimeError("the other program's window did not get the focus")
        return window[0]

    def stop(self):
        if getattr(self, "x", None):
            self.x.close()
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


class ProgramProcess:
    """A start of the program with a home folder of its own, as both programs' suites make
    one: a subclass gives `home`, `env`, `log_path`, `stderr_path`, argv() and how long an
    ending may take (EXIT_SECONDS)."""
    EXIT_SECONDS = 10
    process = None

    def start(self, stdout=None):
        """Starts the program; its log goes to log_path unless `stdout` is given."""
        with open(self.log_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(self.argv(), env=self.env,
                                            stdout=out if stdout is None else stdout, stderr=err,
                                            stdin=subprocess.DEVNULL)
        return self

    def wait_exit(self, timeout=None):
        try:
            return self.process.wait(timeout=self.EXIT_SECONDS if timeout is None else timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            if self.wait_exit(5) is None:
                self.process.kill()
                self.process.wait()

    def remove_home(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def log_events(self):
        """Every log line as an Event; `line()` drops the time."""
        return read_log_events(self.log_path)

    def stderr(self):
        with open(self.stderr_path, errors="replace") as err:
            return err.read()


class Tovik(ProgramProcess):
    """The program on a desktop, with a home of its own: settings under
    home/config, the WSL share under home/share, the log in home/log.txt. Without
    `program`, build/tovik_probed when the page is to be read, else build/tovik."""

    def __init__(self, desktop, program=None, probe=True, **extra_env):
        self.desktop = desktop
        self.program = program or (PROBED_PROGRAM if probe else PROGRAM)
        self.home = tempfile.mkdtemp(prefix="tovik-e2e-")
        self.config_dir = os.path.join(self.home, "config", "com.orvanstead.tovik")
        self.settings_path = os.path.join(self.config_dir, "settings.json")
        self.share = os.path.join(self.home, "share")
        self.log_path = os.path.join(self.home, "log.txt")
        self.stderr_path = os.path.join(self.home, "stderr.txt")
        self.probe_path = os.path.join(self.home, "page.json")
        self.snip_log = os.path.join(self.home, "snip.log")
        self.open_log = os.path.join(self.home, "open.log")
        os.makedirs(self.share)
        self.env = dict(
            desktop.env,
            HOME=self.home,
            XDG_CONFIG_HOME=os.path.join(self.home, "config"),
            TOVIK_WSL_SHARE_ROOT=self.share,
            PATH=FAKES + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            FAKE_WSL_DISTROS=DISTRO,
            FAKE_WSL_USER=USER,
            FAKE_WSL_ROOT=os.path.join(self.share, DISTRO),
            FAKE_SNIP_LOG=self.snip_log,
            FAKE_OPEN_LOG=self.open_log,
            NO_COLOR="1",
            **extra_env)
        self.env.pop("TOVIK_LOG", None)
        if probe:
            self.env["TOVIK_PAGE_PROBE"] = self.probe_path
        self.process = None
        self._hud = None

    def argv(self):
        return [self.program]

    # ------------------------------------------------------------ what it shows

    def page(self):
        """The HUD page's status card as the page shows it, or None before it loaded."""
        try:
            with open(self.probe_path) as probe:
                return json.load(probe)["page"]
        except (OSError, ValueError, KeyError):
            return None

    def wait_page(self, **expected):
        """Waits until the page shows every given field with the given value."""
        def matches():
            page = self.page()
            return page if page and all(page.get(k) == v for k, v in expected.items()) else None
        return wait_until(matches, timeout=15)

    def hud(self):
        """The HUD window (the 320x156 normal window of the program)."""
        if self._hud is None:
            def find():
                for window in self.desktop.search("--classname", "^tovik$"):
                    kind = self.desktop.run("xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE",
                                            check=False)
                    if "_NET_WM_WINDOW_TYPE_NORMAL" in kind:
                        return window
                return None
            self._hud = wait_until(find)
        return self._hud

    def painted_message_width(self):
        """How far, in pixels, the status message painted on the HUD reaches: None while
        the card is not painted (blank, white), 0 without text. The message starts 58
        pixels from the card's left edge, on the row of the capture button."""
        x, y, width, height = self.desktop.geometry(self.hud())
        rows = self.desktop.x.grey_rows(x, y, width, height)
        if rows is None or sum(map(sum, rows)) / (width * height) > 100:
            return None  # the card is dark; a blank web view is white
        band = rows[56:76]
        # Left of the mode and close buttons; the status dot is never this light.
        light = [c for c in range(58, 240) if any(row[c] > 150 for row in band)]
        return max(light) - 58 + 1 if light else 0

    def tray_icon(self):
        found = wait_until(lambda: self.desktop.search("--classname", "^tovik-tray$"))
        return found[0] if found else None

    def tray_menu(self):
        """The tray's context menu once it is open."""
        def find():
            for window in self.desktop.search("--onlyvisible", "--classname", "^tovik$"):
                kind = self.desktop.run("xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE",
                                        check=False)
                if "POPUP_MENU" in kind:
                    return window
            return None
        return wait_until(find)

    def choose_in_tray_menu(self, position, items=6):
        """Right-clicks the tray icon and clicks the menu item at `position` (from 0)."""
        self.desktop.click(self.tray_icon(), 10, 10, button=3)
        menu = self.tray_menu()
        if menu is None:
            raise AssertionError("the tray menu did not open")
        _, _, width, height = self.desktop.geometry(menu)
        # The items share the menu's height evenly, apart from a small frame.
        item = height / items
        self.desktop.click(menu, width // 2, int(item * position + item / 2))

    def opened_files(self):
        """What the program asked the desktop to open (the fake xdg-open's record)."""
        try:
            with open(self.open_log) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def saved_file(self, linux_path):
        return os.path.join(self.share, DISTRO, linux_path.lstrip("/"))
