"""tovik.exe end to end under Wine: the HUD (the native status card, as Wine has no
WebView2 Runtime), Alt+S, the tray, captures stored through \\\\wsl$ and into a C:
folder, the clipboard read from X, and the log on standard output (run-wine)."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import desktop
import wine_program
from desktop import wait_until
from wine_program import DISTRO, USER, WineDesktopTest, WineTovik
from status_texts import COMPLETE, NO_WEBVIEW, READY, TIMEOUT_TEXT
from settings_edit_cases import (BROKEN_RULE, BROKEN_RULE_FILE, BrokenSettingsChecks,
                                 HugeSettingsCases, SettingsEditCases)

SCREENSHOTS = f"/home/{USER}/screenshots/"
LOG_LINE = re.compile(r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (?: INFO|ERROR) .* '
                      r'family="[a-z_]+(?:\.[a-z_]+)*" operation_id=\d+$')


def picture(x, y):
    return ((x * 7) & 255, (y * 5) & 255, (x ^ y) & 255, 255)


class AnotherStart:
    """A start of a WineTovik's tovik.exe beside its own, with its output in log-TAG.txt
    and stderr-TAG.txt."""

    def __init__(self, tovik, tag, go=None):
        """With `go`, the read end of a pipe, it starts once a line break comes there."""
        self.log = os.path.join(tovik.home, f"log-{tag}.txt")
        self.stderr_path = os.path.join(tovik.home, f"stderr-{tag}.txt")
        argv = ["wine", os.path.join(tovik.app, "tovik.exe")]
        if go is not None:
            argv = ["sh", "-c", 'read -r _; exec "$@" </dev/null', "sh"] + argv
        with open(self.log, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(argv, env=tovik.env, stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL if go is None else go)

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def started(self):
        return any(e.family == "tray.ready" for e in desktop.read_log_events(self.log))

    def ended(self):
        return self.process.poll() is not None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    @staticmethod
    def pair_together(test, tag):
        """Two starts let go by one write: each reads one line break of the same pipe.
        Each is stopped when `test` ends."""
        go_read, go_write = os.pipe()
        pair = [AnotherStart(test.tovik, f"{tag}-{i}", go=go_read) for i in range(2)]
        os.close(go_read)
        for start in pair:
            test.addCleanup(start.stop)
        os.write(go_write, b"\n\n")
        os.close(go_write)
        return pair


class WineProgramTest(WineDesktopTest):
    env = {}


    def setUp(self):
        self.tovik = WineTovik(self.desktop, **self.env)
        self.addCleanup(self.tovik.remove_home)
        self.addCleanup(self._report)
        self.addCleanup(self.tovik.stop)

    def _report(self):
        self.report_files_on_failure(self.tovik.log_path, self.tovik.stderr_path,
                                     self.tovik.snip_log)

    def snip_picture(self, width=320, height=200):
        """The picture the fake overlay leaves on the clipboard."""
        path = os.path.join(self.tovik.home, "snip.png")
        wine_program.write_png(path, width, height, picture)
        self.tovik.env["FAKE_SNIP_FILE"] = wine_program.windows_path(path)
        return wine_program.read_png(path)

    def start_ready(self):
        self.tovik.start()
        state = self.tovik.wait_state(message=READY)
        self.assertIsNotNone(state, f"the HUD never showed {READY!r}: {self.tovik.state()}")
        # What an earlier test left on the clipboard is not this capture's path.
        self.clipboard_before = self.desktop.clipboard_text()
        return state

    def wait_for_clipboard(self, suffix=".png", timeout=20, prefix=""):
        # The prefix tells this capture's path from one an earlier test left there.
        before = getattr(self, "clipboard_before", None)
        def text():
            value = self.desktop.clipboard_text() or ""
            return value if (value.startswith(prefix) and value.endswith(suffix) and
                             value != before) else None
        return wait_until(text, timeout=timeout, interval=0.2)

    def write_settings(self, text):
        os.makedirs(self.tovik.config_dir, exist_ok=True)
        with open(self.tovik.settings_path, "w") as f:
            f.write(text)

    def message_box(self):
        return json.loads(self.tovik.driver("message-box").strip().splitlines()[-1])

    def wait_message_box(self):
        box = wait_until(lambda: (b := self.message_box()).get("found") and b, timeout=30,
                         interval=0.3)
        self.assertTrue(box, "a message box says why tovik did not start")
        return box

    def box_windows(self):
        """The X windows of every start-failure box on the display."""
        return self.desktop.search("--onlyvisible", "--name", "^tovik could not start$")

    def assert_on_screen(self, box):
        left, top, right, bottom = box["work_area"]
        for name in ("rect", "text_rect"):
            x0, y0, x1, y1 = box[name]
            self.assertTrue(left <= x0 < x1 <= right and top <= y0 < y1 <= bottom,
                            f"{name} {box[name]} is not within the work area {box['work_area']}")

    def start_another(self, tag):
        """One more start of the same tovik.exe, its output in files of its own."""
        other = AnotherStart(self.tovik, tag)
        self.addCleanup(other.stop)
        return other

    def press_alt_s(self):
        # Wine hears keys through the X window that has the focus: the HUD's own.
        self.desktop.run("xdotool", "windowactivate", "--sync", str(self.tovik.hud_window()),
                         check=False)
        self.desktop.key("alt+s")


class StartTest(BrokenSettingsChecks, WineProgramTest):

    def test_first_start_writes_the_settings_and_the_card_says_ready_and_why_it_is_no_page(self):
        state = self.start_ready()
        with open(self.tovik.settings_path) as f:
            text = f.read()
        settings = json.loads(text)
        self.assertEqual({k: v for k, v in settings.items() if k != "windows_output_dir"}, {
            "hotkey": "ALT+S",
            "wsl_distro": DISTRO,
            "wsl_output_dir": f"/home/{USER}/screenshots",
            "insertion_mode": "paste",
            "storage_mode": "wsl",
        })
        self.assertRegex(settings["windows_output_dir"], r"^C:\\users\\[^\\]+\\Pictures\\Screenshots$")
        self.assertTrue(text.startswith('{\n  "hotkey": "ALT+S",\n'), text)

        self.assertEqual(state["phase"], "Idle")
        self.assertEqual(state["version"], "v" + desktop.TOVIK_VERSION)
        self.assertEqual(state["path"], "-")
        self.assertFalse(state["error_shown"])
        self.assertEqual((state["notice"], state["notice_shown"]), (NO_WEBVIEW, True))
        self.assertTrue(state["visible"])
        self.assertTrue(state["skip_taskbar"])
        self.assertEqual((state["width"], state["height"]), (320, 156))

        lines = [e.line() for e in self.tovik.log_events()]
        self.assertEqual([l for l in lines if l[2] == "webview.unavailable"],
                         [("ERROR", NO_WEBVIEW, "webview.unavailable", 0)])
        self.assertIn(("INFO", "registered global shortcut: ALT+S", "shortcut.register", 0), lines)
        self.assertIn(("INFO", "Tray menu initialized (toggle/config/quit)", "tray.ready", 0),
                      lines)
        self.assertNotIn("window.skip_taskbar.fail", {l[2] for l in lines})
        self.tovik.screenshot("wine-first-start.png")
        # The card alone, as docs/hud-card-wine.png shows it.
        self.tovik.screenshot("hud-card-wine.png", window=self.tovik.hud_window())

    def test_a_settings_file_that_breaks_a_rule_stops_start_up_and_stays_as_it_was(self):
        self.start_with_settings(BROKEN_RULE_FILE)
        # The reason is on the screen, and the program waits for the user to read it.
        box = self.wait_message_box()
        self.assertEqual(box["title"], "tovik could not start")
        self.assertEqual(box["text"],
                         BROKEN_RULE + "\n\nThe settings file is "
                         "%APPDATA%\\com.orvanstead.tovik\\settings.json. Correct it\n(or remove "
                         "it to start again with the defaults), then start tovik again.")
        self.assertTrue(box["ok_button"])
        self.assert_on_screen(box)
        self.assertIsNone(self.tovik.wait_exit(1), "it waits for the user")
        self.tovik.screenshot("wine-start-failure.png")
        self.tovik.driver("message-box", "ok")
        self.assert_stopped_and_left_alone(self.tovik.wait_exit(30), BROKEN_RULE_FILE)
        self.assertIn(BROKEN_RULE, self.tovik.stderr())

    def test_the_failure_box_fits_the_screen_whatever_the_file_holds(self):
        # A settings file of nearly a megabyte (the most one may have) of one JSON
        # string: the error quotes it.
        self.write_settings('"' + "x" * ((1 << 20) - 2) + '"')
        self.tovik.start()
        box = self.wait_message_box()
        lines = box["text"].split("\n")
        self.assertTrue(lines[0].startswith("failed to parse settings file"), box["text"][:300])
        self.assertLessEqual(len(lines), 14, box["text"][:1200])
        self.assertTrue(all(len(line) <= 80 for line in lines), box["text"][:1200])
        self.assertIn("then start tovik again.", lines[-1])
        self.assert_on_screen(box)
        self.tovik.screenshot("wine-start-failure-huge-value.png")
        self.tovik.driver("message-box", "ok")
        self.assertEqual(self.tovik.wait_exit(30), 1)
        self.assertIn("invalid type: string", self.tovik.stderr())

    def test_a_start_while_the_failure_box_is_up_goes_ahead_on_its_own(self):
        self.write_settings('{"hotkey": ""}')
        self.tovik.start()
        self.wait_message_box()
        # The user corrects the file (here: removes it) and starts tovik again before
        # closing the box: that start runs at once, and not beside a tovik that runs.
        os.remove(self.tovik.settings_path)
        second = self.start_another("second")
        self.assertTrue(wait_until(lambda: "tray.ready" in {
            e.family for e in desktop.read_log_events(second.log)}, timeout=30),
            second.stderr())
        self.assertIsNone(self.tovik.process.poll(), "the first still waits for its user")
        self.assertTrue(self.message_box()["found"], "its box is still up")

        self.tovik.driver("message-box", "ok")
        self.assertEqual(self.tovik.wait_exit(30), 1)
        self.tovik.tray_menu(5)  # the second's Quit
        self.assertEqual(second.process.wait(timeout=30), 0)

    def test_a_start_while_the_failure_box_is_up_says_why_at_once_when_the_file_is_still_wrong(
            self):
        self.write_settings('{"hotkey": ""}')
        self.tovik.start()
        self.wait_message_box()
        second = self.start_another("second")
        # Its own box, beside the first's, rather than a wait for a tray that never comes.
        boxes = wait_until(lambda: len(self.box_windows()) == 2 and self.box_windows(),
                           timeout=30, interval=0.3)
        self.assertTrue(boxes, second.stderr())
        self.assertIsNone(second.process.poll(), "it waits for its user too")
        self.assertIn("missing field", second.stderr())
        self.assertNotIn("already running", second.stderr())
        for remaining in range(len(boxes), 0, -1):
            self.tovik.driver("message-box", "ok")
            wait_until(lambda: len(self.box_windows()) < remaining, timeout=15)
        self.assertEqual(self.tovik.wait_exit(30), 1)
        self.assertEqual(second.process.wait(timeout=30), 1)

    def test_two_starts_made_together_with_a_wrong_file_each_say_why(self):
        # Whichever takes the mutex first, the other waits for a tray that never comes
        # only until the first lets go before its box: then it reads the file itself.
        self.write_settings('{"hotkey": ""}')
        pair = AnotherStart.pair_together(self, "together")
        boxes = wait_until(lambda: len(self.box_windows()) == 2 and self.box_windows(),
                           timeout=30, interval=0.3)
        self.assertTrue(boxes, [start.stderr() for start in pair])
        for remaining in range(len(boxes), 0, -1):
            self.tovik.driver("message-box", "ok")
            wait_until(lambda: len(self.box_windows()) < remaining, timeout=15)
        for start in pair:
            self.assertEqual(start.process.wait(timeout=30), 1, start.stderr())
            self.assertNotIn("already running", start.stderr())

    def test_every_line_on_standard_output_is_a_log_line_in_the_exact_format(self):
        self.start_ready()
        lines = self.tovik.log_text().decode().splitlines()
        self.assertTrue(lines)
        for line in lines:
            self.assertRegex(line.rstrip("\r"), LOG_LINE)
        self.assertIn(' INFO registered global shortcut: ALT+S family="shortcut.register" '
                      'operation_id=0', "\n".join(lines))


class PlacementTest(WineProgramTest):

    @staticmethod
    def centre(state):
        x, y, width, height = state["work_area"]
        return (x + (width - state["width"]) // 2, y + (height - state["height"]) // 2)

    def assert_centred(self, state):
        self.assertEqual((state["x"], state["y"]), self.centre(state), state)

    def test_the_card_is_centred_on_the_monitor_and_comes_back_after_a_monitor_change(self):
        # The pointer on the one monitor, where a user would be.
        self.desktop.run("xdotool", "mousemove", "900", "700")
        self.start_ready()
        # The card is placed once it is shown: on a busy machine a look can come between.
        state = wait_until(lambda: (s := self.tovik.state()) and
                           (s["x"], s["y"]) == self.centre(s) and s, timeout=10)
        state = state or self.tovik.state()
        self.assert_centred(state)
        self.tovik.screenshot("wine-card-placed.png")

        # Dragged within the monitor, it stays there through a change of monitors.
        self.tovik.driver("move", "40", "500")
        self.tovik.driver("display-change")
        state = self.tovik.wait_state(x=40, y=500)
        self.assertIsNotNone(state, self.tovik.state())

        # Left where no monitor is (the one it was on went), it comes back, centred.
        self.tovik.driver("move", "3000", "2000")
        self.assertIsNotNone(self.tovik.wait_state(x=3000, y=2000), self.tovik.state())
        self.tovik.driver("display-change")
        state = wait_until(lambda: (s := self.tovik.state()) and s["x"] != 3000 and s, timeout=10)
        self.assertTrue(state, self.tovik.state())
        self.assert_centred(state)


class SecondStartTest(WineProgramTest):

    def test_a_second_start_shows_the_running_hud_and_exits_0(self):
        tray_before = self.tovik.tray_width()
        self.start_ready()
        self.assertTrue(wait_until(lambda: self.tovik.tray_width() > tray_before, timeout=10))
        tray_with_one = self.tovik.tray_width()
        self.tovik.tray_click()  # the HUD goes to the tray
        self.assertIsNotNone(self.tovik.wait_state(visible=False), self.tovik.state())

        second = subprocess.run(["wine", os.path.join(self.tovik.app, "tovik.exe")],
                                env=self.tovik.env, capture_output=True, timeout=60,
                                stdin=subprocess.DEVNULL)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIn(b"already running", second.stderr)
        self.assertIsNotNone(self.tovik.wait_state(visible=True), "the running HUD is shown")
        self.assertIsNone(self.tovik.process.poll(), "the first one goes on")
        self.assertEqual(self.tovik.tray_width(), tray_with_one, "one tray icon")
        self.assertEqual(len([e for e in self.tovik.log_events() if e.family == "tray.ready"]), 1)
        self.assertIn(("INFO", "another start of tovik: the HUD is shown", "app.second_start", 0),
                      [e.line() for e in self.tovik.log_events()])

        # Quit still ends the one that runs.
        self.tovik.tray_menu(5)  # Quit
        self.assertEqual(self.tovik.wait_exit(), 0)


    def test_of_two_starts_made_together_exactly_one_stays(self):
        rounds, left = 20, []
        for round in range(rounds):
            pair = AnotherStart.pair_together(self, round)
            settled = wait_until(lambda: all(c.ended() or c.started() for c in pair), timeout=60,
                                 interval=0.2)
            self.assertTrue(settled, f"round {round}: {[c.stderr() for c in pair]}")
            running = [c for c in pair if not c.ended()]
            left.append(len(running))
            if len(running) == 1:
                refused = next(c for c in pair if c.ended())
                self.assertEqual(refused.process.returncode, 0, refused.stderr())
                self.assertIn("already running; its HUD is shown", refused.stderr())
                self.assertTrue(wait_until(lambda: "app.second_start" in {
                    e.family for e in desktop.read_log_events(running[0].log)}, timeout=20))
            # Killed, as a crash ends it: the next pair finds its mutex abandoned.
            for start in pair:
                start.stop()
        print(f"\ncopies left in each of {rounds} rounds: {left}")
        self.assertEqual(left, [1] * rounds)


class CaptureTest(WineProgramTest):

    def test_alt_s_stores_the_picture_through_the_wsl_share_and_copies_its_linux_path(self):
        source = self.snip_picture()
        self.start_ready()
        self.press_alt_s()

        path = self.wait_for_clipboard()
        self.assertTrue(path, "the path replaces the picture on the clipboard")
        self.assertTrue(path.startswith(SCREENSHOTS), path)
        self.assertEqual(wine_program.read_png(self.tovik.saved_file(path)), source)
        state = self.tovik.wait_state(message=COMPLETE, path=path)
        self.assertIsNotNone(state, self.tovik.state())
        self.assertFalse(state["visible"], "the HUD stays hidden after a capture")

        self.assertEqual(desktop.capture_log_from_start(self.tovik.log_events()),
                         desktop.stored_capture_log(path, DISTRO))
        with open(self.tovik.snip_log) as f:
            self.assertEqual(f.readline().strip(), "start ms-screenclip:")

    def test_the_tray_capture_in_windows_mode_writes_into_a_drive_folder(self):
        source = self.snip_picture(200, 120)
        os.makedirs(self.tovik.config_dir)
        with open(self.tovik.settings_path, "w") as f:
            json.dump({"hotkey": "ALT+S", "wsl_distro": DISTRO,
                       "wsl_output_dir": f"/home/{USER}/screenshots", "insertion_mode": "paste",
                       "storage_mode": "windows", "windows_output_dir": "C:\\tovik shots"}, f)
        self.start_ready()
        self.tovik.tray_menu(0)  # Trigger Capture

        path = self.wait_for_clipboard(prefix="C:\\")
        self.assertTrue(path, "the Windows path replaces the picture on the clipboard")
        self.assertRegex(path, r"^C:\\tovik shots\\\d{8}-\d{6}-\d{3}\.png$")
        stored = self.tovik.drive_c("tovik shots", path.split("\\")[-1])
        self.assertEqual(wine_program.read_png(stored), source)
        self.assertEqual(os.listdir(self.tovik.share), [], "nothing went through the share")


class SettingsEditTest(SettingsEditCases, WineProgramTest):
    """The user edits settings.json while tovik.exe is busy with it: nothing they saved
    is written over."""

    def setUp(self):
        self.held = tempfile.mkdtemp(prefix="tovik-wine-hold-", dir=os.environ.get("WINE_RUN_DIR"))
        self.addCleanup(shutil.rmtree, self.held, ignore_errors=True)
        self.hold = os.path.join(self.held, "hold")
        self.wsl_log = os.path.join(self.held, "wsl.log")
        # The overlay stays open long enough to save a file in it.
        self.env = {"FAKE_SNIP_DELAY": "3", "FAKE_WSL_HOLD": wine_program.windows_path(self.hold),
                    "FAKE_WSL_LOG": wine_program.windows_path(self.wsl_log)}
        super().setUp()

    WAIT_SECONDS = 20
    USER = USER
    SCREENSHOTS = SCREENSHOTS

    def choose(self, item):
        self.tovik.tray_menu(item)

    def wait_capture_path(self, prefix):
        return self.wait_for_clipboard(prefix=prefix)

    def assert_stored(self, path):
        self.assertTrue(os.path.isfile(self.tovik.saved_file(path)), path)

    def wait_card(self, message, path):
        return self.tovik.wait_state(message=message, path=path)


class HugeSettingsTest(HugeSettingsCases, WineProgramTest):
    """A settings file with a value of many megabytes: the start ends with a short
    reason, on standard error and in the message box."""

    def start_failure(self, text):
        self.start_with_settings(text)
        box = wait_until(lambda: (b := json.loads(self.tovik.driver("message-box").strip()
                                                  .splitlines()[-1])).get("found") and b,
                         timeout=60, interval=0.3)
        self.assertTrue(box, "a message box says why tovik did not start")
        self.tovik.driver("message-box", "ok")
        self.assertEqual(self.tovik.wait_exit(30), 1)
        with open(self.tovik.settings_path) as f:
            self.assertEqual(len(f.read()), len(text), "the file stays as it was")
        # The box wraps the reason over lines of its own; standard error has it whole.
        reason = box["text"].split("\n\n")[0]
        self.assertLess(len(reason), 400, reason[:400])
        letters = lambda text: "".join(text.split())
        lines = [l for l in self.tovik.stderr().splitlines() if letters(reason) in letters(l)]
        self.assertEqual(len(lines), 1, self.tovik.stderr()[:400])
        return lines[0].removeprefix("error while running tovik application: ")

    def test_a_50_mb_storage_mode_is_refused_unread(self):
        text = self.settings_text("w" * (50 * 1024 * 1024))
        reason = self.start_failure(text)
        self.assertRegex(reason, r"^failed to read settings file C:\\.*\\settings\.json: the "
                         f"file has {len(text)} bytes, more than the 1048576 a settings file "
                         "may have$")


class CancelledSnipTest(WineProgramTest):
    env = {"FAKE_SNIP": "cancel"}

    def test_a_cancelled_snip_ends_after_thirty_seconds_with_the_hud_showing_why(self):
        self.start_ready()
        self.press_alt_s()
        self.assertIsNotNone(self.tovik.wait_state(phase="Snipping", visible=False),
                             self.tovik.state())
        state = self.tovik.wait_state(timeout=45, message=TIMEOUT_TEXT)
        self.assertIsNotNone(state, self.tovik.state())
        self.assertEqual(state["phase"], "Error")
        self.assertEqual(state["error"], TIMEOUT_TEXT)
        self.assertTrue(state["error_shown"])
        self.assertTrue(state["visible"], "the HUD comes back to say why")

        events = self.tovik.log_events()
        launched = next(e for e in events if e.message == "launching ms-screenclip")
        failed = next(e for e in events if e.family == "pipeline.error")
        self.assertEqual(failed.line(), ("ERROR", TIMEOUT_TEXT, "pipeline.error", 1))
        self.assertEqual([e for e in events if e.family == "clipboard.wslg"], [],
                         "no msrdc.exe runs here: nothing to blame it for")
        # The limit, plus at most one poll and generous slack for a loaded machine.
        self.assertGreaterEqual(failed.time - launched.time, 30.0)
        self.assertLess(failed.time - launched.time, 33.0)
        self.tovik.screenshot("wine-cancelled-snip.png")


class TrayTest(WineProgramTest):

    def test_quit_in_the_tray_menu_exits_with_0_and_leaves_no_icon(self):
        before = self.tovik.tray_width()
        self.start_ready()
        self.assertTrue(wait_until(lambda: self.tovik.tray_width() > before, timeout=10),
                        "the icon docks in the notification area")
        self.tovik.tray_menu(5)  # Quit
        self.assertEqual(self.tovik.wait_exit(), 0)
        self.assertTrue(wait_until(lambda: self.tovik.tray_width() == before, timeout=10),
                        "no icon stays behind")

    def test_a_failed_reload_from_the_tray_shows_its_whole_reason_on_the_card(self):
        self.start_ready()
        with open(self.tovik.settings_path) as f:
            good = f.read()
        self.tovik.tray_click()  # the HUD in the tray while the user edits the file
        self.assertIsNotNone(self.tovik.wait_state(visible=False), self.tovik.state())
        with open(self.tovik.settings_path, "w") as f:
            f.write(good.rstrip().rstrip("}") + ",}")
        self.tovik.tray_menu(4)  # Reload Settings

        state = self.tovik.wait_state(phase="Error", visible=True)
        self.assertIsNotNone(state, self.tovik.state())
        failures = [e.line() for e in self.tovik.log_events() if e.family == "settings.reload"]
        self.assertEqual(len(failures), 1, failures)
        reason = failures[0][1]
        self.assertEqual(failures[0], ("ERROR", reason, "settings.reload", 0))
        self.assertRegex(reason, r"^failed to parse settings file C:\\users\\[^\\]+\\AppData"
                         r"\\Roaming\\com\.orvanstead\.tovik\\settings\.json: .* at line \d+ "
                         r"column \d+$")
        # The card holds the whole text (what a screen reader reads); it draws it wrapped,
        # as docs/hud-card-long-error-wine.png shows.
        self.assertEqual((state["message"], state["error"], state["error_shown"]),
                         (reason, reason, True))
        self.assertFalse(state["notice_shown"], "the error has the notice's lines too")
        self.tovik.screenshot("hud-card-long-error-wine.png", window=self.tovik.hud_window())

        with open(self.tovik.settings_path, "w") as f:
            f.write(good)
        self.tovik.tray_menu(4)
        state = self.tovik.wait_state(phase="Idle", message=READY)
        self.assertIsNotNone(state, self.tovik.state())
        self.assertFalse(state["error_shown"])
        self.assertEqual((state["notice"], state["notice_shown"]), (NO_WEBVIEW, True))

    def test_closing_the_hud_hides_it_while_the_tray_exists_and_a_click_brings_it_back(self):
        self.start_ready()
        self.desktop.x.request_close(self.tovik.hud_window())
        self.assertIsNotNone(self.tovik.wait_state(visible=False), self.tovik.state())
        time.sleep(0.5)
        self.assertIsNone(self.tovik.process.poll(), "still running in the tray")
        self.tovik.tray_click()
        self.assertIsNotNone(self.tovik.wait_state(visible=True), self.tovik.state())


if __name__ == "__main__":
    unittest.main()
