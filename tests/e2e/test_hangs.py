"""The program while wsl.exe hangs (the WSL service stuck after the machine slept),
at the first moments after its start, and when it is told to end: nothing of it
freezes, no press is lost, no child is left behind. Times are checked against
generous bounds only."""

import os
import signal
import time

import desktop
from desktop import wait_until
from test_program import ProgramTest
from status_texts import READY


def descendants(pid):
    """Every process below `pid`, from /proc."""
    return desktop.process_tree(pid)[1:]


def alive(pid):
    """Running, and not a zombie waiting for a parent to reap it."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


class HungWslTest(ProgramTest):
    """wsl.exe hangs while the file home/hold exists (the fake's FAKE_WSL_HOLD)."""

    def setUp(self):
        super().setUp()
        self.hold = os.path.join(self.tovik.home, "hold")
        self.wsl_log = os.path.join(self.tovik.home, "wsl.log")
        self.tovik.env.update(FAKE_WSL_HOLD=self.hold, FAKE_WSL_LOG=self.wsl_log,
                              TOVIK_LOG="debug")
        self.addCleanup(self.release_wsl)

    def hang_wsl(self):
        open(self.hold, "w").close()

    def release_wsl(self):
        if os.path.exists(self.hold):
            os.remove(self.hold)

    def wsl_calls(self):
        try:
            with open(self.wsl_log, "rb") as f:
                return [line.split(b"\0")[:-1] for line in f.read().split(b"\n") if line]
        except OSError:
            return []

    def events(self):
        return [e.line() for e in self.tovik.log_events()]

    def test_alt_s_during_a_reload_runs_right_after_it_while_the_hud_keeps_working(self):
        self.start_ready()
        calls = len(self.wsl_calls())
        self.hang_wsl()
        self.tovik.choose_in_tray_menu(4)  # Reload Settings
        self.assertTrue(wait_until(lambda: len(self.wsl_calls()) > calls),
                        "the reload runs wsl.exe")
        self.desktop.other_window()
        self.desktop.key("alt+s")

        # The event loop is free: a close request on the HUD is answered at once.
        time.sleep(0.5)
        self.desktop.x.request_close(self.tovik.hud())
        self.assert_hidden()
        self.assertFalse(os.path.exists(self.tovik.snip_log), "the press waits for the reload")

        released = time.time()  # the log's clock
        self.release_wsl()
        path = self.wait_for_path_on_clipboard()
        self.assertTrue(path, "the press held during the reload made a capture")
        self.assert_stored_png(path)
        events = self.events()
        registered = [i for i, e in enumerate(events)
                      if e == ("INFO", "registered global shortcut: ALT+S", "shortcut.register", 0)]
        started = events.index(("INFO", "capture operation started", "state.transition", 1))
        self.assertEqual(len(registered), 2, "at start-up and after the reload")
        self.assertLess(registered[1], started, "the capture came after the reload")
        at = {e.message: e.time for e in self.tovik.log_events()}
        self.assertLess(at["capture operation started"] - released, 5,
                        "the capture ran as soon as the reload had ended")

    def test_a_first_start_with_a_hung_wsl_shows_the_hud_at_once_and_is_ready_in_bounded_time(self):
        self.hang_wsl()
        started = time.monotonic()
        self.tovik.start()
        hud = self.tovik.hud()
        self.assertIsNotNone(hud)
        self.assertTrue(wait_until(lambda: self.desktop.mapped(hud), timeout=10),
                        "the HUD is on screen while wsl.exe hangs")
        self.assertTrue(wait_until(lambda: self.tovik.painted_message_width() is not None,
                                   timeout=10), "the HUD paints while wsl.exe hangs")
        self.assertFalse(os.path.exists(self.tovik.settings_path))
        self.desktop.screenshot("hung-wsl-first-start.png")

        # Two detections of 10 s each (the distribution list, then the user), no more.
        page = wait_until(lambda: (self.tovik.page() or {}).get("message") == READY and
                          self.tovik.page(), timeout=45)
        took = time.monotonic() - started
        self.assertTrue(page, f"never ready: {self.tovik.page()}")
        self.assertGreater(took, 15, "both detections waited for their time-out")
        self.assertLess(took, 40)
        self.assertEqual([call[:2] for call in self.wsl_calls()],
                         [[b"-l", b"-q"], [b"-d", b"Ubuntu-22.04"]])
        slow = [e for e in self.events() if e[0] == "DEBUG" and e[2] == "process.slow"]
        self.assertEqual(len(slow), 2, slow)
        self.assertRegex(slow[0][1], r"^wsl\.exe -l -q took 1\d\.\d s: timed out after 10 s")
        self.assertRegex(slow[1][1], r"^wsl\.exe -d Ubuntu-22\.04 -- whoami took 1\d\.\d s")

    def test_sigterm_during_a_capture_ends_the_waiting_wsl_exe_and_then_the_program(self):
        self.start_ready()
        self.hang_wsl()
        calls = len(self.wsl_calls())
        self.desktop.other_window()
        self.desktop.key("alt+s")
        self.assertTrue(wait_until(lambda: len(self.wsl_calls()) > calls), "the capture runs wsl.exe")
        fake = os.path.join(desktop.FAKES, "wsl.exe").encode()
        waiting = wait_until(lambda: [pid for pid in descendants(self.tovik.process.pid)
                                      if fake in command_line(pid)])
        self.assertTrue(waiting, "wsl.exe is a child of the program")
        below = descendants(waiting[0])

        self.tovik.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.tovik.wait_exit(10), 128 + signal.SIGTERM)
        left = [pid for pid in waiting + below if wait_until(lambda: not alive(pid), 5) is None]
        self.assertEqual(left, [], "no child outlives the program")


class EarlyPressTest(ProgramTest):

    def test_alt_s_pressed_as_soon_as_the_hotkey_exists_makes_a_capture(self):
        self.tovik = type(self.tovik)(self.desktop, probe=False)
        self.addCleanup(self.tovik.remove_home)
        self.addCleanup(self.tovik.stop)
        self.tovik.start()
        registered = ("INFO", "registered global shortcut: ALT+S", "shortcut.register", 0)
        self.assertTrue(wait_until(lambda: registered in [e.line() for e in
                                                          self.tovik.log_events()],
                                   timeout=15, interval=0.005))
        self.desktop.key("alt+s")
        path = self.wait_for_path_on_clipboard()
        self.assertTrue(path, "the first press counts")
        self.assert_stored_png(path)
        errors = [e.line() for e in self.tovik.log_events() if e.level == "ERROR"]
        self.assertEqual(errors, [])
