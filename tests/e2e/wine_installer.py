"""tovik's setup program under Wine (run-wine-installer): silent installs into the
prefix that tests/wine/wine-env.sh made, the installed tovik.exe started with the
Windows fakes beside it, an upgrade over a running tovik, the quiet uninstall, and what
each leaves in the files and the registry. The upgrade is the same tovik.exe packaged
under the next version by scripts/package-windows --version."""

import getpass
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import wine_program
from desktop import wait_until
from wine_program import USER, WineDesktopTest, WineTovik
from status_texts import READY

ROOT = wine_program.ROOT
with open(os.path.join(ROOT, "CMakeLists.txt")) as cmake:
    VERSION = re.search(r"^project\(tovik VERSION ([0-9.]+)", cmake.read(), re.M).group(1)
NEWER = re.sub(r"\d+$", lambda m: str(int(m.group()) + 1), VERSION)
DIST = os.path.join(ROOT, "dist")
SETUP = os.path.join(DIST, f"tovik-{VERSION}-windows-x64-setup.exe")
ZIP = os.path.join(DIST, f"tovik-{VERSION}-windows-x64.zip")

UNINSTALL_KEY = (r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall"
                 r"\com.orvanstead.tovik")
RUN_KEY = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run"
ENV_KEY = r"HKEY_CURRENT_USER\Environment"
REG_SZ, REG_EXPAND_SZ, REG_DWORD = "REG_SZ", "REG_EXPAND_SZ", "REG_DWORD"
INSTALLED = {"tovik.exe", "WebView2Loader.dll", "WebView2-LICENSE.txt", "README.txt",
             "uninstall.exe"}


def picture(x, y):
    return ((x * 3) & 255, (y * 11) & 255, (x + y) & 255, 255)


class Prefix:
    """Paths, programs and registry of the Wine prefix of the run."""

    def __init__(self):
        self.root = os.environ["WINEPREFIX"]
        self.user = getpass.getuser()
        # Non-ASCII arguments and file names reach Wine as UTF-8.
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", WINEDEBUG="-all")
        self.scratch = tempfile.mkdtemp(prefix="installer-", dir=os.environ.get("WINE_RUN_DIR"))

    def windows_user_path(self, *parts):
        return "\\".join(["C:\\users", self.user, *parts])

    def linux(self, windows_path):
        assert windows_path[:3].upper() == "C:\\", windows_path
        return os.path.join(self.root, "drive_c", *windows_path[3:].split("\\"))

    def wine(self, *args, timeout=120):
        return subprocess.run(["wine", *args], env=self.env, capture_output=True, timeout=timeout)

    def registry(self, key):
        """{name: (type, value)} of the key's values, or None when there is no key."""
        out = os.path.join(self.scratch, "export.reg")
        if os.path.exists(out):
            os.remove(out)
        if self.wine("reg", "export", key, wine_program.windows_path(out), "/y").returncode != 0:
            return None
        with open(out, "rb") as f:
            text = f.read().decode("utf-16")
        text = re.sub(r"\\\r?\n\s*", "", text)  # hex values continue over lines
        values = {}
        for line in text.splitlines():
            match = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
            if not match:
                continue
            name, data = match.group(1), match.group(2)
            if data.startswith('"'):
                values[name] = (REG_SZ, re.sub(r"\\(.)", r"\1", data[1:-1]))
            elif data.startswith("hex(2):"):
                raw = bytes(int(b, 16) for b in data[7:].split(",") if b)
                values[name] = (REG_EXPAND_SZ, raw.decode("utf-16-le").rstrip("\0"))
            elif data.startswith("dword:"):
                values[name] = (REG_DWORD, int(data[6:], 16))
        return values

    def set_path(self, value, kind=REG_EXPAND_SZ):
        """HKCU\\Environment\\Path as given (None: no such value), through a .reg file so
        that any length and any letters go in as they are."""
        self.wine("reg", "delete", ENV_KEY, "/v", "Path", "/f")
        if value is None:
            return
        data = (value + "\0").encode("utf-16-le")
        if kind == REG_SZ:
            escaped = value.replace("\\", "\\\\").replace('"', '\\"')
            line = f'"Path"="{escaped}"'
        else:
            line = '"Path"=hex(2):' + ",".join(f"{b:02x}" for b in data)
        path = os.path.join(self.scratch, "path.reg")
        with open(path, "wb") as f:
            f.write(f"Windows Registry Editor Version 5.00\r\n\r\n[{ENV_KEY}]\r\n{line}\r\n"
                    .encode("utf-16"))
        result = self.wine("reg", "import", wine_program.windows_path(path))
        assert result.returncode == 0, result.stderr
        assert self.path() == (kind, value), self.path()

    def path(self):
        return (self.registry(ENV_KEY) or {}).get("Path")

    def install(self, setup, *switches, env=None):
        """The setup's exit code; `env` is the environment of a tovik it starts again."""
        # /D= takes the rest of the line as it stands, spaces and all, never in quotes:
        # cmd passes the line on unchanged where wine would quote the argument.
        line = " ".join([wine_program.windows_path(setup), "/S", *switches])
        result = subprocess.run(["wine", "cmd", "/c", line], env=dict(env or self.env,
                                **{k: self.env[k] for k in ("LANG", "LC_ALL")}),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=120)
        # (no pipes: a tovik the setup starts would hold them open)
        return result.returncode

    def uninstall(self):
        """Runs the entry's QuietUninstallString and waits for it to end: the uninstaller
        copies itself out of the folder it removes and returns at once."""
        entry = self.registry(UNINSTALL_KEY)
        assert entry, "no uninstall entry"
        command = entry["QuietUninstallString"][1]
        match = re.fullmatch(r'"([^"]+)" (/S)', command)
        assert match, command
        folder = entry["InstallLocation"][1]
        assert self.wine(match.group(1), match.group(2)).returncode == 0
        gone = wait_until(lambda: self.registry(UNINSTALL_KEY) is None and
                          not os.path.exists(self.linux(folder)), timeout=60, interval=0.5)
        assert gone, f"the uninstaller left {os.listdir(self.linux(folder))}"


def entries(path_value):
    return path_value.split(";")


class InstallerTest(WineDesktopTest):
    @classmethod
    def setUpClass(cls):
        for artifact in (SETUP, ZIP):
            if not os.path.exists(artifact):
                raise RuntimeError(f"{artifact} is missing: run scripts/package-windows")
        super().setUpClass()
        cls.prefix = Prefix()
        cls.default_folder = cls.prefix.windows_user_path("AppData", "Local", "Programs", "tovik")
        newer = os.path.join(cls.prefix.scratch, "newer")
        subprocess.run([os.path.join(ROOT, "scripts", "package-windows"), "--version", NEWER,
                        "--out", newer], check=True, capture_output=True)
        cls.newer_setup = os.path.join(newer, f"tovik-{NEWER}-windows-x64-setup.exe")

    def setUp(self):
        self.addCleanup(self.leave_nothing_installed)

    def leave_nothing_installed(self):
        if self.prefix.registry(UNINSTALL_KEY):
            folder = self.prefix.registry(UNINSTALL_KEY)["InstallLocation"][1]
            for fake in WineTovik.FAKES:
                if os.path.exists(os.path.join(self.prefix.linux(folder), fake)):
                    os.remove(os.path.join(self.prefix.linux(folder), fake))
            self.prefix.uninstall()

    def start_menu(self, *parts):
        return self.prefix.linux(self.prefix.windows_user_path(
            "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", *parts))

    def assert_installed(self, folder, version, start_at_sign_in):
        linux = self.prefix.linux(folder)
        self.assertEqual(set(os.listdir(linux)) - set(WineTovik.FAKES), INSTALLED)
        with open(os.path.join(linux, "README.txt"), encoding="utf-8") as readme:
            text = readme.read()
        self.assertIn(f"tovik {version} for Windows", text)
        # It speaks to a user who has installed tovik, not to one who unzipped it.
        self.assertIn("The installer put tovik into", text)
        self.assertNotIn("Unzip", text)
        exe = f"{folder}\\tovik.exe"
        with open(self.start_menu("tovik.lnk"), "rb") as link:
            target = link.read()
        self.assertTrue(exe.encode("utf-16-le") in target or exe.encode() in target,
                        "the Start menu shortcut does not open tovik.exe")
        run = self.prefix.registry(RUN_KEY) or {}
        if start_at_sign_in:
            self.assertEqual(run.get("tovik"), (REG_SZ, f'"{exe}"'))
        else:
            self.assertNotIn("tovik", run)
        kind, value = self.prefix.path()
        self.assertEqual(kind, REG_EXPAND_SZ)
        self.assertEqual([e.lower() for e in entries(value)].count(folder.lower()), 1, value)
        entry = self.prefix.registry(UNINSTALL_KEY)
        self.assertEqual(entry["DisplayName"], (REG_SZ, "tovik"))
        self.assertEqual(entry["DisplayVersion"], (REG_SZ, version))
        self.assertEqual(entry["Publisher"], (REG_SZ, "orvanstead"))
        self.assertEqual(entry["DisplayIcon"], (REG_SZ, f'"{exe}",0'))
        self.assertEqual(entry["InstallLocation"], (REG_SZ, folder))
        self.assertEqual(entry["UninstallString"], (REG_SZ, f'"{folder}\\uninstall.exe"'))
        self.assertGreater(entry["EstimatedSize"][1], 500)  # KiB: tovik.exe alone is more
        # A new process finds tovik.exe by name, through the user's PATH.
        answer = self.prefix.wine("cmd", "/c", "tovik.exe", "--version")
        self.assertEqual(answer.stdout.decode().strip(), f"tovik {VERSION}")

    def assert_uninstalled(self, folder):
        self.assertFalse(os.path.exists(self.prefix.linux(folder)))
        self.assertFalse(os.path.exists(self.start_menu("tovik.lnk")))
        self.assertNotIn("tovik", self.prefix.registry(RUN_KEY) or {})
        self.assertIsNone(self.prefix.registry(UNINSTALL_KEY))
        path = self.prefix.path()
        if path:
            self.assertNotIn(folder.lower(), [e.lower() for e in entries(path[1])])

    def test_install_capture_upgrade_over_a_running_tovik_and_uninstall(self):
        self.prefix.set_path(None)
        folder = self.default_folder
        self.assertEqual(self.prefix.install(SETUP), 0)
        self.assert_installed(folder, VERSION, start_at_sign_in=True)
        with zipfile.ZipFile(ZIP) as release:
            for name in ("tovik.exe", "WebView2Loader.dll"):
                with open(os.path.join(self.prefix.linux(folder), name), "rb") as installed:
                    self.assertEqual(installed.read(),
                                     release.read(f"tovik-{VERSION}-windows-x64/{name}"),
                                     f"the installer's {name} is not the zip's")

        # The installed program starts, writes its settings and captures.
        tovik = WineTovik(self.desktop, app=self.prefix.linux(folder))
        self.addCleanup(tovik.remove_home)
        self.addCleanup(tovik.stop)
        snip = os.path.join(tovik.home, "snip.png")
        wine_program.write_png(snip, 160, 90, picture)
        tovik.env["FAKE_SNIP_FILE"] = wine_program.windows_path(snip)
        tovik.start()
        self.assertIsNotNone(tovik.wait_state(message=READY), tovik.state())
        with open(tovik.settings_path, "rb") as f:
            written = f.read()
        self.assertIn(f"/home/{USER}/screenshots".encode(), written)
        tovik.tray_menu(0)  # Trigger Capture
        stored = wait_until(lambda: (self.desktop.clipboard_text() or "").endswith(".png") and
                            self.desktop.clipboard_text(), timeout=30, interval=0.2)
        self.assertTrue(stored and stored.startswith(f"/home/{USER}/screenshots/"), stored)
        screenshot = tovik.saved_file(stored)
        self.assertEqual(wine_program.read_png(screenshot), wine_program.read_png(snip))
        tovik.tray_menu(5)  # Quit
        self.assertEqual(tovik.wait_exit(), 0)

        # The user's own settings, which no install may touch.
        settings = written.replace(f"/home/{USER}/screenshots".encode(),
                                   f"/home/{USER}/shots".encode())
        with open(tovik.settings_path, "wb") as f:
            f.write(settings)

        # The same version again, over a running tovik: it is asked to quit (through its
        # tray's Quit: exit code 0) and started again afterwards.
        tovik.start()
        self.assertIsNotNone(tovik.wait_state(message=READY), tovik.state())
        self.assertEqual(self.prefix.install(SETUP, env=tovik.env), 0)
        self.assertEqual(tovik.wait_exit(), 0, "the running tovik was not asked to quit")
        self.assertIsNotNone(tovik.wait_state(message=READY), "tovik was not started again")
        self.assert_installed(folder, VERSION, start_at_sign_in=True)

        # A newer version over the tovik the last install started.
        exe = os.path.join(self.prefix.linux(folder), "tovik.exe")
        os.utime(exe, (1e9, 1e9))  # a copy written anew takes the packaged file's time
        self.assertEqual(self.prefix.install(self.newer_setup, env=tovik.env), 0)
        self.assert_installed(folder, NEWER, start_at_sign_in=True)
        self.assertNotEqual(os.stat(exe).st_mtime, 1e9, "tovik.exe was not replaced")
        self.assertIsNotNone(tovik.wait_state(message=READY), "tovik was not started again")
        with open(tovik.settings_path, "rb") as f:
            self.assertEqual(f.read(), settings)

        # The quiet uninstall quits the running tovik and leaves the user's files.
        for fake in WineTovik.FAKES:
            os.remove(os.path.join(self.prefix.linux(folder), fake))
        self.prefix.uninstall()
        self.assert_uninstalled(folder)
        self.assertIsNone(self.prefix.path(), "PATH held only tovik's folder: it goes with it")
        self.assertTrue(wait_until(lambda: tovik.state() is None, timeout=15),
                        "tovik still runs after the uninstall")
        with open(tovik.settings_path, "rb") as f:
            self.assertEqual(f.read(), settings)
        self.assertTrue(os.path.exists(screenshot))

    def test_a_folder_with_spaces_and_accents_and_start_at_sign_in_declined(self):
        folder = self.prefix.windows_user_path("Mes Programmes", "tövik à ß")
        self.prefix.set_path("C:\\tools")
        self.assertEqual(self.prefix.install(SETUP, "/AUTOSTART=0", f"/D={folder}"), 0)
        self.assert_installed(folder, VERSION, start_at_sign_in=False)
        self.assertEqual(self.prefix.path(), (REG_EXPAND_SZ, f"C:\\tools;{folder}"))
        self.assertFalse(os.path.exists(self.prefix.linux(self.default_folder)))

        # An upgrade without the switch keeps the folder and the choice.
        self.assertEqual(self.prefix.install(self.newer_setup), 0)
        self.assert_installed(folder, NEWER, start_at_sign_in=False)
        self.assertFalse(os.path.exists(self.prefix.linux(self.default_folder)))

        self.prefix.uninstall()
        self.assert_uninstalled(folder)
        self.assertEqual(self.prefix.path(), (REG_EXPAND_SZ, "C:\\tools"))
        self.assertTrue(os.path.isdir(self.prefix.linux(self.prefix.windows_user_path(
            "Mes Programmes"))), "the uninstaller removed a folder it did not make")

    def test_the_path_is_kept_whole_and_never_gets_the_folder_twice(self):
        folder = self.default_folder
        long = ";".join(f"%USERPROFILE%\\tools\\{i:03d}\\bin" for i in range(150))
        self.assertGreater(len(long), 4000)
        cases = [
            # (what, Path before, its type, Path once installed, Path once uninstalled)
            ("a long PATH", long, REG_EXPAND_SZ, f"{long};{folder}", long),
            ("the folder already there, in other letter case and with a backslash",
             f"C:\\a;{folder.upper()}\\;%SystemRoot%\\b", REG_EXPAND_SZ,
             f"C:\\a;{folder.upper()}\\;%SystemRoot%\\b", "C:\\a;%SystemRoot%\\b"),
            # (the empty entry the ';' made is not brought back)
            ("a plain string ending in ';'", "C:\\a;C:\\b;", REG_SZ, f"C:\\a;C:\\b;{folder}",
             "C:\\a;C:\\b"),
        ]
        for what, before, kind, installed, uninstalled in cases:
            with self.subTest(what):
                self.prefix.set_path(before, kind)
                self.assertEqual(self.prefix.install(SETUP), 0)
                self.assertEqual(self.prefix.path(), (kind, installed))
                self.assertEqual(self.prefix.install(SETUP), 0)  # the same version again
                self.assertEqual(self.prefix.path(), (kind, installed))
                self.prefix.uninstall()
                self.assertEqual(self.prefix.path(), (kind, uninstalled))

    def test_a_bad_autostart_switch_installs_nothing(self):
        self.assertNotEqual(self.prefix.install(SETUP, "/AUTOSTART=maybe"), 0)
        self.assertIsNone(self.prefix.registry(UNINSTALL_KEY))
        self.assertFalse(os.path.exists(self.prefix.linux(self.default_folder)))

    def test_the_winget_manifests_describe_this_installer(self):
        folder = os.path.join(DIST, "winget", "manifests", "o", "Orvanstead", "Tovik", VERSION)
        self.assertEqual(sorted(os.listdir(folder)),
                         ["Orvanstead.Tovik.installer.yaml", "Orvanstead.Tovik.locale.en-US.yaml",
                          "Orvanstead.Tovik.yaml"])
        fields = {}
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                fields[name] = dict(re.findall(r"^\s*-?\s*(\w+): (.+)$", f.read(), re.M))
        for name, values in fields.items():
            self.assertEqual(values["PackageIdentifier"], "Orvanstead.Tovik", name)
            self.assertEqual(values["PackageVersion"], VERSION, name)
            self.assertEqual(values["ManifestVersion"], "1.10.0", name)
        installer = fields["Orvanstead.Tovik.installer.yaml"]
        with open(SETUP, "rb") as f:
            self.assertEqual(installer["InstallerSha256"], hashlib.sha256(f.read()).hexdigest().upper())
        self.assertEqual(installer["InstallerType"], "nullsoft")
        self.assertEqual(installer["Scope"], "user")
        # winget tells an installed tovik by this name of its uninstall key.
        self.assertEqual(installer["ProductCode"], UNINSTALL_KEY.rsplit("\\", 1)[1])
        self.assertTrue(installer["InstallerUrl"].endswith(os.path.basename(SETUP)))


if __name__ == "__main__":
    unittest.main()
