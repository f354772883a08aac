"""tovik.exe's HUD page in a real engine under Wine: the stand-in WebView2Loader.dll in
its engine mode, beside a copy of tovik.exe, with Debian's Chromium behind it
(tests/win32/standin/engine_relay.mjs, started per test). The page is the real one,
its scripts run, the policy header is Chromium's to enforce, and clicks and keys
sent with xdotool to the HUD window reach it (run-wine-engine)."""

import json
import os
import re
import subprocess
import time
import unittest

import wine_program
from desktop import wait_until
from wine_program import BUILD, ROOT, USER, WineDesktopTest, WineTovik
from status_texts import COMPLETE, READY

STANDIN = os.path.join(BUILD, "webview-standin", "WebView2Loader.dll")
RELAY = os.path.join(ROOT, "tests", "win32", "standin", "engine_relay.mjs")
ORIGIN = "http://tovik.localhost"
CANCELED = 14  # COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED
# How long the HUD stays hidden before its page is suspended, in these tests.
REST_MS = 1500

# Where the page's controls are on the 320x156 card (CSS pixels = window pixels here).
CAPTURE_BUTTON = (24, 65)
MODE_BUTTON = (260, 65)
CLOSE_BUTTON = (295, 65)
PATH_ROW = (160, 118)
MESSAGE = (60, 60, 120, 12)  # x, y, width, height of the status message's row


def picture(x, y):
    return ((x * 5) & 255, (y * 7) & 255, (x ^ y) & 255, 255)


class Relay:
    """The engine side: node with playwright-core and Chromium, on a free loopback port."""

    def __init__(self, env, stderr_path):
        with open(stderr_path, "wb") as err:
            self.process = subprocess.Popen(["node", RELAY], env=env, stdout=subprocess.PIPE,
                                            stderr=err, text=True)
        line = self.process.stdout.readline()
        match = re.match(r"port (\d+)", line)
        if not match:
            self.stop()
            raise RuntimeError(f"the engine relay did not start: {line!r}")
        self.address = f"127.0.0.1:{match.group(1)}"

    def stop(self):
        self.process.stdout.close()
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class EngineTest(WineDesktopTest):
    standin_fail = ""

    def setUp(self):
        self.journal_path = None
        self.relay_log = os.path.join(os.environ.get("WINE_RUN_DIR", "/tmp"),
                                      f"relay-{os.getpid()}-{id(self)}.txt")
        self.relay = Relay(dict(os.environ), self.relay_log)
        self.addCleanup(self.relay.stop)
        self.tovik = WineTovik(self.desktop, loader=STANDIN, TOVIK_STANDIN_FAIL=self.standin_fail,
                               TOVIK_STANDIN_ENGINE=self.relay.address,
                               TOVIK_PAGE_REST_MS=str(REST_MS))
        self.journal_path = os.path.join(self.tovik.home, "journal.txt")
        self.tovik.env["TOVIK_STANDIN_JOURNAL"] = wine_program.windows_path(self.journal_path)
        self.addCleanup(self.tovik.remove_home)
        self.addCleanup(self._report)
        self.addCleanup(self.tovik.stop)

    def _report(self):
        self.report_files_on_failure(self.tovik.log_path, self.tovik.stderr_path, self.journal_path,
                                     self.relay_log)

    # ------------------------------------------------------------ the journal

    def journal(self):
        try:
            with open(self.journal_path, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_journal(self, pattern, timeout=20, after=0):
        """The first journal line (from line `after` on) that matches `pattern`."""
        found = wait_until(lambda: next((l for l in self.journal()[after:]
                                         if re.search(pattern, l)), None),
                           timeout=timeout, interval=0.1)
        self.assertIsNotNone(found, f"no journal line matches {pattern!r}")
        return found

    def lines(self, pattern):
        return [l for l in self.journal() if re.search(pattern, l)]

    def engine_problems(self):
        """Console errors and policy violations the engine saw in the page."""
        return self.lines(r"^engine (console error|page error|policy-violation)")

    # ------------------------------------------------------------ the page, seen and used

    def page(self, command):
        self.tovik.driver("page", command.encode().hex())

    def evaluate(self, script, timeout=15):
        """What `script` evaluates to in the page (JSON), through the engine."""
        before = len(self.journal())
        self.page(f"eval {script}")
        line = self.wait_journal(r"^engine eval ", timeout=timeout, after=before)
        return json.loads(line[len("engine eval "):])

    def shown(self):
        """What the page shows: the status, the path, the error, the mode and version."""
        return self.evaluate(
            "({message: document.getElementById('message').textContent,"
            " path: document.getElementById('path').textContent,"
            " error: document.getElementById('error').textContent,"
            " version: document.getElementById('version').textContent,"
            " mode: document.getElementById('config-btn').title,"
            " phase: document.getElementById('status-dot').dataset.phase})")

    def wait_shown(self, timeout=30, **expected):
        def matches():
            now = self.shown()
            return now if all(now.get(k) == v for k, v in expected.items()) else None
        found = wait_until(matches, timeout=timeout, interval=0.3)
        self.assertIsNotNone(found, f"the page never showed {expected}: {self.shown()}")
        return found

    def hud(self):
        window = self.tovik.hud_window()
        self.assertIsNotNone(window, "no HUD window")
        return window

    def click(self, point):
        self.desktop.click(self.hud(), *point)

    def press(self, keys):
        """Keys as the user types them (XTEST) into the focused HUD."""
        window = self.hud()
        self.desktop.run("xdotool", "windowactivate", "--sync", str(window), check=False)
        self.desktop.run("xdotool", "windowfocus", "--sync", str(window), check=False)
        time.sleep(0.2)
        self.desktop.key(keys)

    def start_loaded(self):
        self.tovik.start()
        self.wait_journal(r"^NavigationCompleted id=1 success=1", timeout=40)
        state = self.tovik.wait_state(page_shown=True, card_shown=False, timeout=30)
        self.assertIsNotNone(state, f"the page never replaced the card: {self.tovik.state()}")
        self.assertTrue(wait_until(lambda: any(e.family == "tray.ready"
                                               for e in self.tovik.log_events()), timeout=20))
        return self.wait_shown(message=READY)

    def prepare_snip(self):
        path = os.path.join(self.tovik.home, "snip.png")
        wine_program.write_png(path, 48, 32, picture)
        self.tovik.env["FAKE_SNIP_FILE"] = wine_program.windows_path(path)

    def error_lines(self):
        return [e.line() for e in self.tovik.log_events() if e.line()[0] == "ERROR"]


class LoadedPageTest(EngineTest):

    def test_the_page_loads_shows_the_status_and_version_with_no_error(self):
        shown = self.start_loaded()
        self.assertEqual(shown["version"], "v0.2.1")
        self.assertEqual(shown["mode"], "Mode: WSL (click to switch)")
        self.assertEqual(shown["path"], "-")
        lines = self.journal()
        # The document and its files came from the program, with the policy on the page.
        served = [l for l in lines if l.startswith("served ")]
        self.assertRegex(served[0], rf"^served {ORIGIN}/ 200 type=text/html policy=default-src ")
        self.assertTrue(any(".js 200" in l for l in served), served)
        self.assertTrue(any(".css 200" in l for l in served), served)
        self.assertEqual(self.engine_problems(), [])
        self.assertEqual(self.error_lines(), [])
        # On screen: the web view's window paints the engine's frames (the status text is
        # light on the dark card where the message is).
        x, y, _, _ = self.desktop.geometry(self.hud())
        painted = wait_until(lambda: any(v > 150 for row in self.desktop.x.grey_rows(
            x + MESSAGE[0], y + MESSAGE[1], MESSAGE[2], MESSAGE[3]) for v in row), timeout=10)
        self.assertTrue(painted, "the page's status is not on screen")
        self.tovik.screenshot("engine-page.png", window=self.hud())

    def test_the_policy_header_is_what_the_engine_enforces(self):
        self.start_loaded()
        # An inline script the program did not hash is refused by Chromium itself.
        self.evaluate("(() => { const s = document.createElement('script');"
                      " s.textContent = 'window.__inline = 1'; document.head.appendChild(s);"
                      " return 0; })()")
        self.wait_journal(r"^engine policy-violation directive=script-src")
        self.assertIsNone(self.evaluate("window.__inline ?? null"))
        self.assertEqual(self.lines(r"^engine (console error|page error): (?!.*Content Security Policy)"), [])


class InputTest(EngineTest):

    def test_a_click_on_the_capture_button_stores_and_shows_the_path(self):
        self.start_loaded()
        self.prepare_snip()
        self.click(CAPTURE_BUTTON)
        # The HUD hides for the overlay and stays hidden: the card is read from the page.
        shown = self.wait_shown(message=COMPLETE)
        self.assertTrue(shown["path"].startswith(f"/home/{USER}/screenshots/"), shown)
        self.assertTrue(os.path.isfile(self.tovik.saved_file(shown["path"])))
        self.assertEqual(self.desktop.clipboard_text(), shown["path"])

    def test_the_mode_button_switches_its_title_and_the_settings_file(self):
        self.start_loaded()
        self.click(MODE_BUTTON)
        self.wait_shown(mode="Mode: Windows (click to switch)")
        with open(self.tovik.settings_path) as f:
            self.assertEqual(json.load(f)["storage_mode"], "windows")
        self.click(MODE_BUTTON)
        self.wait_shown(mode="Mode: WSL (click to switch)")

    def test_alt_s_in_the_page_captures_and_ctrl_e_changes_nothing(self):
        self.start_loaded()
        self.press("ctrl+e")
        self.wait_journal(r'^WebMessageReceived .*"name\\":\\"test_error\\"')
        time.sleep(0.5)
        self.assertEqual(self.shown()["message"], READY)
        # Alt+S itself is the global hotkey's, here as on Windows (a registered hotkey
        # takes the key before any window); Alt+Shift+S is not, and the page captures.
        self.prepare_snip()
        self.press("alt+shift+s")
        self.wait_journal(r'^WebMessageReceived .*"name\\":\\"trigger_capture\\"')
        shown = self.wait_shown(message=COMPLETE)
        self.assertTrue(shown["path"].startswith(f"/home/{USER}/screenshots/"), shown)
        # The page's request was answered with the capture's outcome.
        self.wait_journal(r'^PostWebMessageAsJson .*\\"operation_id\\":1')
        self.tovik.tray_click()
        self.assertIsNotNone(self.tovik.wait_state(visible=True))
        self.press("alt+s")
        self.assertTrue(wait_until(lambda: len([e for e in self.tovik.log_events()
                                                if e.family == "save.complete"]) == 2,
                                   timeout=30), self.tovik.log_events())

    def test_the_close_button_hides_the_hud_and_the_tray_stays(self):
        self.start_loaded()
        self.click(CLOSE_BUTTON)
        self.assertIsNotNone(self.tovik.wait_state(visible=False), self.tovik.state())
        self.assertIsNone(self.tovik.wait_exit(timeout=2))
        self.tovik.tray_click()
        self.assertIsNotNone(self.tovik.wait_state(visible=True, page_shown=True))

    def test_a_press_on_the_card_and_a_move_drags_the_window(self):
        self.start_loaded()
        window = self.hud()
        x0, y0, _, _ = self.desktop.geometry(window)
        self.desktop.run("xdotool", "mousemove", "--window", str(window), *map(str, PATH_ROW),
                         "mousedown", "1")
        self.wait_journal(r"^WebMessageReceived .*", timeout=10)
        time.sleep(1.0)
        for step in range(1, 6):
            self.desktop.run("xdotool", "mousemove", str(x0 + PATH_ROW[0] + 20 * step),
                             str(y0 + PATH_ROW[1] + 10 * step))
            time.sleep(0.1)
        self.desktop.run("xdotool", "mouseup", "1")
        moved = wait_until(lambda: self.desktop.geometry(window)[:2] != (x0, y0), timeout=5)
        self.assertTrue(moved, f"the window stayed at {(x0, y0)}")


class EngineFailureTest(EngineTest):

    def test_a_renderer_that_crashes_is_reloaded_and_shows_the_status_again(self):
        self.start_loaded()
        self.prepare_snip()
        self.tovik.tray_menu(0)
        path = self.wait_shown(message=COMPLETE)["path"]
        self.page("crash-renderer")
        self.wait_journal(r"^engine renderer crashed")
        self.wait_journal(r"^ProcessFailed kind=1")
        self.wait_journal(r"^NavigationCompleted id=2 success=1", timeout=30)
        shown = self.wait_shown(message=COMPLETE)
        self.assertEqual(shown["path"], path)
        self.assertFalse(self.tovik.state()["card_shown"])

    def test_the_browser_ended_shows_the_native_card_with_the_reason(self):
        self.start_loaded()
        self.page("kill-browser")
        state = self.tovik.wait_state(card_shown=True, page_shown=False)
        self.assertIsNotNone(state, self.tovik.state())
        self.assertIn("browser process ended", state["notice"])
        self.assertEqual(state["message"], READY)

    def test_foreign_navigation_new_windows_and_foreign_frames_get_nothing(self):
        self.start_loaded()
        self.page("eval (location.href = 'https://example.com/', 0)")
        self.wait_journal(rf"^NavigationCompleted id=2 success=0 status={CANCELED}$")
        self.assertIn("NavigationStarting id=2 uri=https://example.com/ cancel=1", self.journal())
        self.assertEqual(self.evaluate("location.href"), ORIGIN + "/")
        self.evaluate("(window.open('https://example.com/popup'), 0)")
        self.wait_journal(r"^NewWindowRequested uri=https://example.com/popup handled=1 "
                          r"new-window=0$")
        self.wait_journal(r"^engine new window closed")
        # A frame of another origin posts a well-formed command: nobody answers it.
        before = len(self.lines(r"^PostWebMessageAsJson "))
        command = json.dumps({"id": 9001, "kind": "command", "name": "get_status", "args": {}})
        self.page(f"frame-message {command}")
        self.wait_journal(r"^engine frame-message posted from about:srcdoc")
        self.wait_journal(r"^WebMessageReceived source=about:srcdoc")
        time.sleep(1.0)
        replies = [l for l in self.lines(r"^PostWebMessageAsJson ")[before:] if '"id":9001' in l]
        self.assertEqual(replies, [])
        self.assertEqual(self.shown()["message"], READY)


class SuspendTest(EngineTest):

    def test_hidden_for_the_rest_time_suspends_and_a_capture_meanwhile_shows_on_wake(self):
        self.start_loaded()
        self.click(CLOSE_BUTTON)
        self.assertIsNotNone(self.tovik.wait_state(visible=False))
        self.wait_journal(r"^engine lifecycle frozen", timeout=REST_MS / 1000 + 10)
        # TrySuspend alone: the memory target is not mixed with it.
        self.assertEqual(self.lines(r"^put_MemoryUsageTargetLevel"), [])
        self.assertEqual(self.lines(r"^TrySuspend "), ["TrySuspend visible=0"])
        # A capture raises the HUD only for a moment before the overlay: the page sleeps
        # on, and hears nothing of it.
        self.prepare_snip()
        self.tovik.tray_menu(0)
        self.assertTrue(wait_until(lambda: any(
            e.family == "state.emit" and e.message.startswith("phase=Idle")
            for e in self.tovik.log_events()[-2:]), timeout=30))
        posted = self.lines(r"^PostWebMessageAsJson .*Capture complete")
        self.assertEqual(posted, [], "an asleep page was sent the status")
        # Shown again, it wakes and has the capture at once.
        self.tovik.tray_click()
        self.wait_journal(r"^Resume", timeout=10)
        shown = self.wait_shown(message=COMPLETE, timeout=10)
        self.assertTrue(shown["path"].startswith(f"/home/{USER}/screenshots/"), shown)
        self.assertEqual(len(self.lines(r"^PostWebMessageAsJson .*Capture complete")), 1)


class NoSuspendRuntimeTest(EngineTest):
    standin_fail = "no-suspend"

    def test_a_runtime_without_suspension_keeps_the_page_awake_and_current(self):
        self.start_loaded()
        self.click(CLOSE_BUTTON)
        self.assertIsNotNone(self.tovik.wait_state(visible=False))
        time.sleep(REST_MS / 1000 + 1)
        # Hidden past the rest time, a status change that does not show the HUD (the
        # tray's Reload Settings moves to Idle again): the page hears it at once.
        self.tovik.tray_menu(4)
        self.wait_journal(r'^PostWebMessageAsJson .*\\"status_version\\":2', timeout=10)
        self.assertEqual(self.lines(r"^(TrySuspend|put_MemoryUsageTargetLevel|engine lifecycle frozen)"), [])


if __name__ == "__main__":
    unittest.main()
