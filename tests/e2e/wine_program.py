"""tovik.exe under Wine on the display and in the prefix that tests/wine/wine-env.sh
made (run-wine), with the Windows fakes of wsl.exe and explorer.exe beside a copy of
it, and hud_driver.exe to read its HUD card and to use its tray."""

import getpass
import json
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

from desktop import Desktop, ProgramProcess, wait_until

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(ROOT, "build-win")
TESTS = os.path.join(BUILD, "win32-tests")
ARTIFACTS = os.path.join(BUILD, "e2e-artifacts")

DISTRO = "Ubuntu-22.04"
USER = "alice"


def windows_path(path):
    """The Windows form of a Linux path, through Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def write_png(path, width, height, pixel):
    """An RGBA PNG whose pixel (x, y) is pixel(x, y), a 4-tuple."""
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in pixel(x, y))
                    for y in range(height))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                struct.pack(">I", zlib.crc32(kind + data)))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" +
                  chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def read_png(path):
    """(width, height, RGBA bytes) of an 8-bit RGB or RGBA PNG, not interlaced."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    out, previous = bytearray(), bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                    else corner)) & 255
        previous = row
        if channels == 3:
            for x in range(width):
                out += row[x * 3:x * 3 + 3] + b"\xff"
        else:
            out += row
    return width, height, bytes(out)


class WineDesktopTest(unittest.TestCase):
    """The run's display (openbox, trayer) held for a whole test class."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(display=os.environ["DISPLAY"])

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def report_files_on_failure(self, *paths):
        """Prints the files that tell what went wrong, once this test has failed (a cleanup)."""
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        problems = getattr(result, "errors", []) + getattr(result, "failures", [])
        if not any(test is self for test, _ in problems):
            return
        for path in paths:
            if path and os.path.exists(path):
                with open(path, errors="replace") as f:
                    print(f"\n--- {os.path.basename(path)}\n{f.read()}")


class WineTovik(ProgramProcess):
    """A copy of tovik.exe with the fakes beside it, a \\\\wsl$\\Ubuntu-22.04 share of
    its own and a fresh roaming settings folder; its standard output in log.txt. With
    `app`, the tovik.exe already in that folder (an installed one) runs instead, the
    fakes copied beside it (FAKES names them)."""

    FAKES = ("wsl.exe", "explorer.exe")
    EXIT_SECONDS = 15

    def __init__(self, desktop, app=None, loader=None, program=None, **extra_env):
        """`loader`: another WebView2Loader.dll, such as the stand-in runtime's; `program`:
        another tovik.exe than the build's (to compare two builds)."""
        self.desktop = desktop
        self.prefix = os.environ["WINEPREFIX"]
        self.home = tempfile.mkdtemp(prefix="tovik-wine-e2e-", dir=os.environ.get("WINE_RUN_DIR"))
        self.app = app or os.path.join(self.home, "app")
        os.makedirs(self.app, exist_ok=True)
        sources = [os.path.join(TESTS, fake) for fake in self.FAKES]
        if not app:
            sources.append(loader or os.path.join(BUILD, "WebView2Loader.dll"))
        for source in sources:
            shutil.copy(source, self.app)
        if not app:
            shutil.copy(program or os.path.join(BUILD, "tovik.exe"),
                        os.path.join(self.app, "tovik.exe"))
        self.share = os.path.join(self.home, "share")
        os.makedirs(self.share)
        unc = os.path.join(self.prefix, "dosdevices", "unc", "wsl$")
        os.makedirs(unc, exist_ok=True)
        link = os.path.join(unc, DISTRO)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(self.share, link)
        self.profile = os.path.join(self.prefix, "drive_c", "users", getpass.getuser())
        self.config_dir = os.path.join(self.profile, "AppData", "Roaming", "com.orvanstead.tovik")
        shutil.rmtree(self.config_dir, ignore_errors=True)
        self.settings_path = os.path.join(self.config_dir, "settings.json")
        self.log_path = os.path.join(self.home, "log.txt")
        self.stderr_path = os.path.join(self.home, "stderr.txt")
        self.snip_log = os.path.join(self.home, "snip.log")
        self.env = dict(desktop.env, WINEPREFIX=self.prefix, WINEDEBUG="-all", NO_COLOR="1",
                        FAKE_WSL_DISTROS=DISTRO, FAKE_WSL_USER=USER,
                        FAKE_SNIP_LOG=windows_path(self.snip_log), **extra_env)
        self.env.pop("TOVIK_LOG", None)
        self.process = None

    def argv(self):
        return ["wine", os.path.join(self.app, "tovik.exe")]

    # ------------------------------------------------------------ hands and eyes

    def driver(self, *args, check=True):
        result = subprocess.run(["wine", os.path.join(TESTS, "hud_driver.exe"), *args],
                                env=self.env, capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise AssertionError(f"hud_driver {' '.join(args)} failed: {result.stderr}")
        return result.stdout

    def state(self):
        """What the HUD window and its card show, or None when there is no window."""
        try:
            state = json.loads(self.driver("state", check=False).strip().splitlines()[-1])
        except (ValueError, IndexError):
            return None
        return state if state.get("found") else None

    def wait_state(self, timeout=20, **expected):
        def matches():
            state = self.state()
            return state if state and all(state.get(k) == v for k, v in expected.items()) else None
        return wait_until(matches, timeout=timeout, interval=0.2)

    def tray_menu(self, item):
        self.driver("tray-menu", str(item))

    def tray_click(self):
        self.driver("tray-click")

    def hud_window(self):
        """The HUD's X window."""
        found = wait_until(lambda: self.desktop.search("--name", "^tovik$"))
        return found[0] if found else None

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read()

    def saved_file(self, linux_path):
        return os.path.join(self.share, linux_path.lstrip("/"))

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def tray_width(self):
        """The width of the X notification area (trayer grows by one icon per icon)."""
        info = self.desktop.run("xwininfo", "-name", "panel", check=False)
        for line in info.splitlines():
            if "Width:" in line:
                return int(line.split()[-1])
        return None

    def screenshot(self, name, window="root"):
        """The screen, or one window of it, as build-win/e2e-artifacts/NAME."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name)
        self.desktop.run("import", "-window", str(window), path, timeout=30)
        return path
