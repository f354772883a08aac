"""The real program under Xvfb, openbox and trayer, driven like a user would, with
the Windows side played by tests/fakes (wsl.exe, explorer.exe): build/tovik_probed,
whose page the tests read, and build/tovik for the command line."""

import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import desktop
from desktop import Desktop, Tovik, wait_until
from status_texts import COMPLETE, NO_HOTKEY, READY, TIMEOUT_TEXT
from settings_edit_cases import (BROKEN_RULE, BROKEN_RULE_FILE, BrokenSettingsChecks,
                                 HugeSettingsCases, SettingsEditCases)

SCREENSHOTS = f"/home/{desktop.USER}/screenshots/"


class ProgramTest(unittest.TestCase):
    tray = True
    env = {}

    def setUp(self):
        self.desktop = Desktop(tray=self.tray)
        self.addCleanup(self.desktop.stop)
        self.tovik = Tovik(self.desktop, **self.env)
        self.addCleanup(self.tovik.remove_home)
        self.addCleanup(self._report)
        self.addCleanup(self.tovik.stop)

    def _report(self):
        # On failure, what the program said is the first thing to look at.
        outcome = getattr(self, "_outcome", None)
        errors = getattr(getattr(outcome, "result", None), "errors", []) + \
            getattr(getattr(outcome, "result", None), "failures", [])
        if any(test is self for test, _ in errors):
            for path in (self.tovik.log_path, self.tovik.stderr_path, self.tovik.snip_log):
                if os.path.exists(path):
                    with open(path, errors="replace") as f:
                        print(f"\n--- {os.path.basename(path)}\n{f.read()}")

    def start_ready(self, message=READY):
        self.tovik.start()
        page = self.tovik.wait_page(message=message)
        self.assertIsNotNone(page, f"the HUD never showed {message!r}: {self.tovik.page()}")
        self.assertTrue(self.desktop.mapped(self.tovik.hud()), "the HUD is shown at start")
        # On screen too: both start-up messages reach well past the word "Ready".
        self.assertTrue(wait_until(lambda: (self.tovik.painted_message_width() or 0) > 60),
                        f"the HUD's message is not on screen: {self.tovik.painted_message_width()}")
        return page

    def wait_for_path_on_clipboard(self, timeout=15):
        return wait_until(lambda: (self.desktop.clipboard_text() or "").endswith(".png") and
                          self.desktop.clipboard_text(), timeout=timeout)

    def assert_stored_png(self, linux_path, size=(640, 360)):
        self.assertTrue(linux_path.startswith(SCREENSHOTS), linux_path)
        with open(self.tovik.saved_file(linux_path), "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], desktop.PNG_SIGNATURE)
        self.assertEqual(head[12:16], b"IHDR")
        self.assertEqual(struct.unpack(">II", head[16:24]), size)

    def assert_hidden(self):
        hud = self.tovik.hud()
        self.assertTrue(wait_until(lambda: not self.desktop.mapped(hud), timeout=5),
                        "the HUD is hidden")

    def assert_shown(self):
        hud = self.tovik.hud()
        self.assertTrue(wait_until(lambda: self.desktop.mapped(hud), timeout=5),
                        "the HUD is shown")


class StartAndCaptureTest(ProgramTest):

    def test_first_start_writes_the_default_settings_and_shows_ready(self):
        self.start_ready()
        # The version comes in an answer of its own, after the status.
        page = self.tovik.wait_page(version="v" + desktop.TOVIK_VERSION) or self.tovik.page()
        with open(self.tovik.settings_path) as f:
            text = f.read()
        self.assertEqual(json.loads(text), {
            "hotkey": "ALT+S",
            "wsl_distro": desktop.DISTRO,
            "wsl_output_dir": f"/home/{desktop.USER}/screenshots",
            "insertion_mode": "paste",
            "storage_mode": "wsl",
            "windows_output_dir": "C:\\Users\\Public\\Pictures\\Screenshots",
        })
        self.assertTrue(text.startswith('{\n  "hotkey": "ALT+S",\n'), text)
        self.assertEqual(page["phase"], "idle")
        self.assertEqual(page["version"], "v" + desktop.TOVIK_VERSION)
        self.assertEqual(page["path"], "-")
        self.assertFalse(page["error_shown"])
        self.assertEqual(self.tovik.hud() and self.desktop.geometry(self.tovik.hud())[2:],
                         (320, 156))
        lines = [e.line() for e in self.tovik.log_events()]
        self.assertIn(("INFO", "registered global shortcut: ALT+S", "shortcut.register", 0), lines)
        self.assertIn(("INFO", "Tray menu initialized (toggle/config/quit)", "tray.ready", 0),
                      lines)
        self.desktop.screenshot("first-start.png")

    def test_alt_s_from_another_window_stores_the_picture_and_copies_its_linux_path(self):
        self.start_ready()
        self.desktop.other_window()
        self.desktop.key("alt+s")

        path = self.wait_for_path_on_clipboard()
        self.assertTrue(path, "the path replaces the picture on the clipboard")
        self.assert_stored_png(path)
        self.assert_hidden()
        page = self.tovik.wait_page(message=COMPLETE, path=path)
        self.assertIsNotNone(page, self.tovik.page())

        self.assertEqual(desktop.capture_log_from_start(self.tovik.log_events()),
                         desktop.stored_capture_log(path, desktop.DISTRO))
        with open(self.tovik.snip_log) as f:
            self.assertEqual(f.readline().strip(), "start ms-screenclip:")

    def test_alt_s_taken_by_another_client_leaves_the_capture_button_working(self):
        other = desktop.xlib.Display(self.desktop.display)
        self.addCleanup(other.close)
        self.assertTrue(other.grab_alt_s())
        self.start_ready(NO_HOTKEY)
        errors = [e for e in self.tovik.log_events() if e.family == "shortcut.register"]
        self.assertEqual(len(errors), 1)
        self.assertEqual(errors[0].level, "ERROR")
        self.assertTrue(errors[0].message.startswith(
            "global shortcut 'ALT+S' unavailable (failed to register global shortcut: "),
            errors[0].message)

        # The HUD's own capture button (top left of the card).
        self.desktop.click(self.tovik.hud(), 24, 65)
        path = self.wait_for_path_on_clipboard()
        self.assertTrue(path, "the capture button still captures")
        self.assert_stored_png(path)

        # Once the other program lets go, "Reload Settings" registers Alt+S again.
        other.close()
        self.tovik.choose_in_tray_menu(4)
        self.assertIsNotNone(self.tovik.wait_page(message=READY), self.tovik.page())


class PlacementTest(ProgramTest):

    def test_the_card_is_centred_on_the_work_area_where_the_pointer_is(self):
        self.desktop.run("xdotool", "mousemove", "100", "700")
        self.start_ready()
        area = [int(v) for v in self.desktop.run("xprop", "-root", "_NET_WORKAREA")
                .split("=")[1].split(",")[:4]]
        x, y, width, height = self.desktop.geometry(self.tovik.hud())
        self.assertEqual((width, height), (320, 156))
        self.assertEqual((x, y), (area[0] + (area[2] - width) // 2,
                                  area[1] + (area[3] - height) // 2), area)
        self.desktop.screenshot("card-placed.png")


class CancelledSnipTest(ProgramTest):
    env = {"FAKE_SNIP": "cancel"}

    def test_a_cancelled_snip_ends_after_thirty_seconds_with_the_hud_showing_why(self):
        self.start_ready()
        self.desktop.other_window()
        self.desktop.key("alt+s")
        self.assertIsNotNone(self.tovik.wait_page(phase="snipping"), self.tovik.page())
        self.assert_hidden()

        page = wait_until(lambda: self.tovik.page()["message"] == TIMEOUT_TEXT and
                          self.tovik.page(), timeout=40, interval=0.2)
        self.assertTrue(page, self.tovik.page())
        self.assertEqual(page["phase"], "error")
        self.assertEqual(page["error"], TIMEOUT_TEXT)
        self.assertTrue(page["error_shown"])
        self.assert_shown()

        events = self.tovik.log_events()
        launched = next(e for e in events if e.message == "launching ms-screenclip")
        failed = next(e for e in events if e.family == "pipeline.error")
        self.assertEqual(failed.line(), ("ERROR", TIMEOUT_TEXT, "pipeline.error", 1))
        # The limit, plus at most one poll and some scheduling slack.
        self.assertGreaterEqual(failed.time - launched.time, 30.0)
        self.assertLess(failed.time - launched.time, 31.0)
        self.desktop.screenshot("cancelled-snip.png")


class TrayTest(ProgramTest):

    def test_a_left_click_on_the_tray_icon_hides_and_shows_the_hud(self):
        self.start_ready()
        icon = self.tovik.tray_icon()
        self.assertIsNotNone(icon)
        self.desktop.click(icon, 10, 10)
        self.assert_hidden()
        self.desktop.click(icon, 10, 10)
        self.assert_shown()
        self.assertEqual(self.tovik.process.poll(), None)

    def test_a_second_start_shows_the_running_hud_and_exits_0(self):
        self.start_ready()
        icon = self.tovik.tray_icon()
        self.desktop.click(icon, 10, 10)
        self.assert_hidden()
        second = subprocess.run([self.tovik.program], env=self.tovik.env, capture_output=True,
                                text=True, timeout=20, stdin=subprocess.DEVNULL)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIn("already running", second.stderr)
        self.assertEqual(second.stdout, "", "the second start logs nothing")
        self.assert_shown()
        self.assertIsNone(self.tovik.process.poll(), "the first one goes on")
        self.assertEqual(len([e for e in self.tovik.log_events() if e.family == "tray.ready"]), 1)
        self.assertIn(("INFO", "another start of tovik: the HUD is shown", "app.second_start", 0),
                      [e.line() for e in self.tovik.log_events()])

    def test_after_a_killed_tovik_the_next_start_runs(self):
        self.start_ready()
        self.tovik.process.kill()
        self.tovik.process.wait()
        # What the killed one left: its page's last state.
        os.remove(self.tovik.probe_path)
        self.tovik._hud = None
        self.start_ready()

    def test_quit_in_the_tray_menu_ends_the_program_with_exit_code_0(self):
        self.start_ready()
        self.tovik.choose_in_tray_menu(5)
        self.assertEqual(self.tovik.wait_exit(), 0)

    def test_closing_the_hud_hides_it_to_the_tray(self):
        self.start_ready()
        self.desktop.x.request_close(self.tovik.hud())
        self.assert_hidden()
        time.sleep(0.3)
        self.assertIsNone(self.tovik.process.poll(), "still running in the tray")
        self.desktop.click(self.tovik.tray_icon(), 10, 10)
        self.assert_shown()


class TrayMenuTest(ProgramTest):

    def test_the_menu_captures_toggles_the_storage_mode_and_opens_the_settings(self):
        self.start_ready()
        self.tovik.choose_in_tray_menu(0)  # Trigger Capture
        path = self.wait_for_path_on_clipboard()
        self.assertTrue(path, "the tray's capture went through")
        self.assert_stored_png(path)

        def mode_in_file():
            with open(self.tovik.settings_path) as f:
                return json.load(f)["storage_mode"]
        for expected in ("windows", "wsl"):
            self.tovik.choose_in_tray_menu(2)  # Toggle WSL/Windows
            self.assertTrue(wait_until(lambda: mode_in_file() == expected), expected)
        toggles = [e.line() for e in self.tovik.log_events() if e.family == "storage_mode.toggle"]
        self.assertEqual(toggles, [("INFO", "switched to windows mode", "storage_mode.toggle", 0),
                                   ("INFO", "switched to wsl mode", "storage_mode.toggle", 0)])

        self.tovik.choose_in_tray_menu(3)  # Open Config
        opened = wait_until(self.tovik.opened_files)
        self.assertEqual(opened, [self.tovik.settings_path])


    def test_a_failed_reload_from_the_tray_shows_why_and_a_fixed_file_brings_ready_back(self):
        self.start_ready()
        with open(self.tovik.settings_path) as f:
            good = f.read()
        # The user edits the file with the HUD in the tray, and leaves a comma behind.
        self.desktop.click(self.tovik.tray_icon(), 10, 10)
        self.assert_hidden()
        with open(self.tovik.settings_path, "w") as f:
            f.write(good.rstrip().rstrip("}") + ",}")
        self.tovik.choose_in_tray_menu(4)  # Reload Settings

        page = self.tovik.wait_page(phase="error")
        self.assertIsNotNone(page, self.tovik.page())
        failures = [e for e in self.tovik.log_events() if e.family == "settings.reload"]
        self.assertEqual(len(failures), 1, failures)
        reason = failures[0].message
        self.assertEqual(failures[0].line(), ("ERROR", reason, "settings.reload", 0))
        self.assertTrue(reason.startswith("failed to parse settings file " +
                                          self.tovik.settings_path + ": "), reason)
        self.assertEqual((page["message"], page["error"], page["error_shown"]),
                         (reason, reason, True))
        self.assert_shown()
        self.desktop.screenshot("reload-failed.png")

        with open(self.tovik.settings_path, "w") as f:
            f.write(good)
        self.tovik.choose_in_tray_menu(4)
        page = self.tovik.wait_page(phase="idle", message=READY)
        self.assertIsNotNone(page, self.tovik.page())
        self.assertFalse(page["error_shown"])


class NoTrayTest(ProgramTest):
    tray = False

    def test_closing_the_hud_without_a_tray_ends_the_program(self):
        self.start_ready()
        setup_errors = [e.line() for e in self.tovik.log_events() if e.family == "tray.setup"]
        self.assertEqual(len(setup_errors), 1)
        self.desktop.x.request_close(self.tovik.hud())
        self.assertEqual(self.tovik.wait_exit(), 0)
        self.assertIn(("ERROR", "Tray icon unavailable; allowing window close to exit",
                       "tray.unavailable", 0), [e.line() for e in self.tovik.log_events()])


class BrokenSettingsTest(BrokenSettingsChecks, ProgramTest):

    def test_a_settings_file_that_breaks_a_rule_stops_start_up_and_stays_as_it_was(self):
        self.start_with_settings(BROKEN_RULE_FILE)
        # A dialog says why, and the program ends once the user has closed it.
        dialog = wait_until(lambda: self.desktop.search("--name", "^tovik could not start$"),
                            timeout=15)
        self.assertTrue(dialog, "a dialog says why tovik did not start")
        self.assertIsNone(self.tovik.wait_exit(1), "it waits for the user")
        self.desktop.screenshot("start-failure.png")
        # Enter on the dialog, as a user would press it, presses its OK button.
        self.desktop.run("xdotool", "windowactivate", "--sync", str(dialog[0]), check=False)
        self.desktop.key("Return")
        self.assert_stopped_and_left_alone(self.tovik.wait_exit(15), BROKEN_RULE_FILE)
        self.assertIn(BROKEN_RULE, self.tovik.stderr())


    def write_settings(self, text):
        os.makedirs(self.tovik.config_dir, exist_ok=True)
        with open(self.tovik.settings_path, "w") as f:
            f.write(text)

    def wait_dialog(self):
        dialog = wait_until(lambda: self.desktop.search("--name", "^tovik could not start$"),
                            timeout=15)
        self.assertTrue(dialog, "a dialog says why tovik did not start")
        return dialog[0]

    def test_a_start_while_the_failure_dialog_is_up_goes_ahead_on_its_own(self):
        self.write_settings('{"hotkey": ""}')
        self.tovik.start()
        dialog = self.wait_dialog()
        # The user corrects the file (here: removes it) and starts tovik again before
        # closing the dialog: that start is the one that runs.
        os.remove(self.tovik.settings_path)
        env = dict(self.tovik.env, TOVIK_PAGE_PROBE=os.path.join(self.tovik.home, "second.json"))
        log = os.path.join(self.tovik.home, "second-log.txt")
        with open(log, "wb") as out:
            second = subprocess.Popen([self.tovik.program], env=env, stdout=out,
                                      stderr=out, stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: second.poll() is None and (second.kill(), second.wait()))
        self.assertTrue(wait_until(lambda: "tray.ready" in {
            e.family for e in desktop.read_log_events(log)}, timeout=20),
            "the second start runs")
        self.assertIsNone(second.poll())
        self.assertIsNone(self.tovik.process.poll(), "the first still waits for its user")
        self.assertIn(dialog, self.desktop.search("--name", "^tovik could not start$"))

        self.desktop.run("xdotool", "windowactivate", "--sync", str(dialog), check=False)
        self.desktop.key("Return")
        self.assertEqual(self.tovik.wait_exit(15), 1)
        # The one that runs is the one a further start finds.
        third = subprocess.run([self.tovik.program], env=env, capture_output=True, text=True,
                               timeout=20, stdin=subprocess.DEVNULL)
        self.assertEqual(third.returncode, 0, third.stderr)
        self.assertIn("tovik: already running; its HUD is shown", third.stderr)

    def test_the_failure_dialog_fits_the_screen_whatever_the_file_holds(self):
        # A settings file of nearly a megabyte (the most one may have) of one JSON
        # string: the error quotes it.
        self.write_settings('"' + "x" * ((1 << 20) - 2) + '"')
        self.tovik.start()
        dialog = self.wait_dialog()
        self.assertTrue(wait_until(lambda: self.desktop.mapped(dialog)))
        x, y, width, height = self.desktop.geometry(dialog)
        screen = (1280, 800)
        self.assertTrue(0 <= x and 0 <= y and x + width <= screen[0] and y + height <= screen[1],
                        (x, y, width, height))
        self.assertLess(height, screen[1] // 2, "a few lines, not a megabyte of them")
        # Text on it: rows of a light dialog with dark letters in them (a label too large
        # to draw leaves the dialog black, or blank).
        rows = self.desktop.x.grey_rows(x, y, width, height)
        dark_runs = lambda row: sum(1 for a, b in zip(row, row[1:]) if a > 200 and b < 100)
        text_rows = [row for row in rows if dark_runs(row) >= 10]
        self.assertGreater(len(text_rows), 40, "the dialog shows its text")
        self.desktop.screenshot("start-failure-huge-value.png")
        self.desktop.run("xdotool", "windowactivate", "--sync", str(dialog), check=False)
        self.desktop.key("Return")
        self.assertEqual(self.tovik.wait_exit(15), 1)
        self.assertIn("invalid type: string", self.tovik.stderr())


class SettingsEditTest(SettingsEditCases, ProgramTest):
    """The user edits settings.json while tovik is busy with it: nothing they saved is
    written over."""

    def setUp(self):
        self.held = tempfile.mkdtemp(prefix="tovik-e2e-hold-")
        self.addCleanup(shutil.rmtree, self.held, ignore_errors=True)
        self.hold = os.path.join(self.held, "hold")
        self.wsl_log = os.path.join(self.held, "wsl.log")
        # The overlay stays open long enough to save a file in it.
        self.env = {"FAKE_SNIP_DELAY": "3", "FAKE_WSL_HOLD": self.hold,
                    "FAKE_WSL_LOG": self.wsl_log}
        super().setUp()

    WAIT_SECONDS = 10
    USER = desktop.USER
    SCREENSHOTS = SCREENSHOTS

    def choose(self, item):
        self.tovik.choose_in_tray_menu(item)

    def wait_capture_path(self, prefix):
        return wait_until(lambda: (text := self.desktop.clipboard_text() or "").startswith(prefix)
                          and text.endswith(".png") and text, timeout=20)

    def assert_stored(self, path):
        self.assert_stored_png(path)

    def wait_card(self, message, path):
        return self.tovik.wait_page(message=message, path=path)


class HugeSettingsTest(HugeSettingsCases, ProgramTest):
    """A settings file with a value of many megabytes: the start ends with a short
    reason, in one line and in a dialog that fits the screen."""

    def start_failure(self, text):
        self.start_with_settings(text)
        dialog = wait_until(lambda: self.desktop.search("--name", "^tovik could not start$"),
                            timeout=30)
        self.assertTrue(dialog, "a dialog says why tovik did not start")
        _, _, width, height = self.desktop.geometry(dialog[0])
        self.assertLessEqual((width, height), (1280, 800))
        self.assertLess(width, 1280)
        self.assertLess(height, 800)
        self.desktop.run("xdotool", "windowactivate", "--sync", str(dialog[0]), check=False)
        self.desktop.key("Return")
        self.assertEqual(self.tovik.wait_exit(30), 1)
        with open(self.tovik.settings_path) as f:
            self.assertEqual(len(f.read()), len(text), "the file stays as it was")
        # GTK's accessibility bridge warns when the test desktop's bus has no accessibility
        # bus to give it, now and then on a loaded machine; that line is not tovik's.
        lines = [line for line in self.tovik.stderr().splitlines()
                 if not re.match(r"\(\S+:\d+\): dbind-WARNING \*\*: .*accessibility bus", line)]
        self.assertEqual(len(lines), 1, lines[:3])
        self.assertLess(len(lines[0]), 400, lines[0][:400])
        return lines[0]

    def test_a_50_mb_storage_mode_is_refused_unread_with_one_short_line(self):
        text = self.settings_text("w" * (50 * 1024 * 1024))
        line = self.start_failure(text)
        self.assertEqual(line, "error while running tovik application: failed to read settings "
                         f"file {self.tovik.settings_path}: the file has {len(text)} bytes, "
                         "more than the 1048576 a settings file may have")


class MountedFolderTest(ProgramTest):
    """Faults that need a real file system of a given size or a read-only one: tiny
    tmpfs mounts, which only root may make."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root; run the suite as root for this test")
        super().setUp()

    def mount_tmpfs(self, path, options):
        os.makedirs(path, exist_ok=True)
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path],
                                capture_output=True, text=True)
        if result.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs here: {result.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", path], capture_output=True)

    def test_a_full_disk_leaves_no_half_written_picture_and_a_retry_adds_none(self):
        shots = self.tovik.saved_file(SCREENSHOTS)
        self.mount_tmpfs(shots, "size=4k")
        self.tovik.env["FAKE_SNIP_SIZE"] = "1920x1080"
        self.start_ready()
        prefix = (f"failed to write screenshot \\\\wsl$\\{desktop.DISTRO}\\home\\"
                  f"{desktop.USER}\\screenshots\\")
        for attempt in (1, 2):
            self.desktop.other_window()
            self.desktop.key("alt+s")
            errors = wait_until(lambda: [e for e in self.tovik.log_events()
                                         if e.family == "pipeline.error"][attempt - 1:],
                                timeout=20)
            self.assertTrue(errors, f"attempt {attempt}: {self.tovik.page()}")
            message = errors[0].message
            self.assertTrue(message.startswith(prefix), message)
            self.assertTrue(message.endswith(".png: No space left on device"), message)
            self.assertEqual(os.listdir(shots), [], f"attempt {attempt}")
        self.assertEqual(self.tovik.wait_page(phase="error")["error"], message)

    def test_a_read_only_configuration_folder_holding_current_settings_stops_nothing(self):
        self.mount_tmpfs(self.tovik.config_dir, "size=64k")
        current = json.dumps({
            "hotkey": "ALT+S",
            "wsl_distro": desktop.DISTRO,
            "wsl_output_dir": f"/home/{desktop.USER}/screenshots",
            "insertion_mode": "paste",
            "storage_mode": "wsl",
            "windows_output_dir": "C:\\Users\\Public\\Pictures\\Screenshots",
        }, indent=2)
        with open(self.tovik.settings_path, "w") as f:
            f.write(current)
        subprocess.run(["mount", "-o", "remount,ro", self.tovik.config_dir], check=True)

        self.start_ready()
        self.desktop.other_window()
        self.desktop.key("alt+s")
        path = self.wait_for_path_on_clipboard()
        self.assertTrue(path, f"the capture went through: {self.tovik.page()}")
        self.assert_stored_png(path)
        with open(self.tovik.settings_path) as f:
            self.assertEqual(f.read(), current)


class ClosedLogTest(ProgramTest):

    def test_a_log_reader_that_went_away_does_not_end_the_program(self):
        read_end, write_end = os.pipe()
        self.tovik.start(stdout=write_end)
        os.close(write_end)
        os.close(read_end)  # every log line from now on meets a closed pipe
        self.assertIsNotNone(self.tovik.wait_page(message=READY), self.tovik.page())
        self.desktop.other_window()
        self.desktop.key("alt+s")
        path = self.wait_for_path_on_clipboard()
        self.assertTrue(path, "the capture went through")
        self.assert_stored_png(path)
        self.assertIsNone(self.tovik.process.poll())


class ShippedProgramTest(ProgramTest):

    def test_build_tovik_has_no_page_probe(self):
        shipped = Tovik(self.desktop, program=desktop.PROGRAM)  # TOVIK_PAGE_PROBE is set
        self.addCleanup(shipped.remove_home)
        self.addCleanup(shipped.stop)
        shipped.start()
        self.assertTrue(wait_until(lambda: (shipped.painted_message_width() or 0) > 60),
                        "the HUD shows its start-up message")
        time.sleep(0.5)
        self.assertFalse(os.path.exists(shipped.probe_path))
        self.assertIsNone(shipped.process.poll())


class CommandLineTest(unittest.TestCase):

    def test_version_and_help_answer_without_a_display(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        for argument, expected in (("--version", f"tovik {desktop.TOVIK_VERSION}\n"),
                                   ("--help", "Usage: tovik")):
            result = subprocess.run([desktop.PROGRAM, argument], env=env, capture_output=True,
                                    text=True, timeout=10)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn(expected, result.stdout)


if __name__ == "__main__":
    unittest.main()
