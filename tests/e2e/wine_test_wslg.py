"""tovik.exe under Wine beside a stand-in for WSLg's clipboard redirection (msrdc.exe),
which opens the clipboard on every change and holds it 20 to 80 ms, and an overlay
that loses a write finding the clipboard held, as Windows 11's does (run-wine)."""

import os
import shutil
import signal
import subprocess
import unittest

from desktop import wait_until
from wine_program import TESTS, windows_path
from wine_test_program import WineProgramTest
from status_texts import TIMEOUT_TEXT

REDIRECTOR_CLASS = "tovik-clipboard-redirector-stand-in"


class WslgTest(WineProgramTest):
    """A redirector stand-in runs for the whole test, holding each change `hold` ms."""
    hold = "20-80"

    def setUp(self):
        super().setUp()
        program = os.path.join(self.tovik.home, "wslg", "msrdc.exe")
        os.makedirs(os.path.dirname(program))
        shutil.copy(os.path.join(TESTS, "msrdc.exe"), program)
        self.redirector_log = os.path.join(self.tovik.home, "msrdc.log")
        env = dict(self.tovik.env, FAKE_RDC_HOLD=self.hold,
                   FAKE_RDC_LOG=windows_path(self.redirector_log))
        self.redirector = subprocess.Popen(["wine", program], env=env,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_redirector)
        self.assertTrue(wait_until(lambda: "ready" in self.redirector_lines(), timeout=20),
                        "the redirector stand-in did not start")

    def stop_redirector(self):
        if self.redirector.poll() is None:
            self.redirector.send_signal(signal.SIGTERM)
            try:
                self.redirector.wait(5)
            except subprocess.TimeoutExpired:
                self.redirector.kill()
                self.redirector.wait()

    def lines(self, path):
        try:
            with open(path) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def redirector_lines(self):
        return self.lines(self.redirector_log)

    def snip_lines(self):
        return self.lines(self.tovik.snip_log)


class WslgRedirectionTest(WslgTest):

    def test_captures_beside_the_redirector_are_stored_and_tovik_never_holds_up_the_overlay(self):
        self.snip_picture()
        self.tovik.env.update(FAKE_SNIP_WRITES="0,60", FAKE_SNIP_HELD="give-up")
        self.start_ready()
        for n in range(1, 4):
            # Alt+S reaches Wine only through a focused window of its own: the HUD is
            # hidden after a capture, so later ones start from the tray.
            if n == 1:
                self.press_alt_s()
            else:
                self.tovik.tray_menu(0)  # Trigger Capture
            done = wait_until(lambda: [e for e in self.tovik.log_events()
                                       if e.family == "save.done"][n - 1:], timeout=20,
                              interval=0.1)
            self.assertTrue(done, f"capture {n} stored nothing: {self.snip_lines()}")
            path = done[0].message.removeprefix("saved file ")
            self.assertTrue(wait_until(lambda: self.desktop.clipboard_text() == path,
                                       timeout=10), f"capture {n}: {self.snip_lines()}")
            # The overlay has gone before the next press, as a user's would have.
            self.assertTrue(wait_until(lambda: self.snip_lines().count("gone") >= n,
                                       timeout=15), self.snip_lines())
        held = [line for line in self.redirector_lines() if line.startswith("held")]
        self.assertGreaterEqual(len(held), 3, "the redirector never held the clipboard")
        # Whatever kept the overlay from the clipboard was the redirector, never tovik.
        for line in self.snip_lines():
            if line.startswith("busy") and "open by" in line:
                self.assertIn(REDIRECTOR_CLASS, line)
            self.assertNotIn("another program changed the clipboard", line)


class WslgLostSnipTest(WslgTest):
    # Held long enough that the overlay's only write, half a second after the user's
    # copy, finds the clipboard in the redirector's hands.
    hold = "2500"

    def test_a_snip_lost_to_the_redirector_times_out_with_a_line_that_says_why(self):
        self.snip_picture()
        self.tovik.env.update(FAKE_SNIP_HELD="give-up", FAKE_SNIP_DELAY="1.0",
                              FAKE_SNIP_TEXT_DURING="a note")
        self.start_ready()
        self.press_alt_s()
        self.assertTrue(wait_until(lambda: "lost 1" in self.snip_lines(), timeout=15),
                        self.snip_lines())
        state = self.tovik.wait_state(timeout=45, message=TIMEOUT_TEXT)
        self.assertIsNotNone(state, self.tovik.state())
        self.assertEqual(state["error"], TIMEOUT_TEXT, "the failure text stays as it was")
        events = self.tovik.log_events()
        why = [e for e in events if e.family == "clipboard.wslg"]
        self.assertEqual(len(why), 1, events)
        self.assertEqual(why[0].level, "INFO")
        self.assertIn("msrdc.exe", why[0].message)
        self.assertIn("wsl --shutdown", why[0].message)
        failed = next(e for e in events if e.family == "pipeline.error")
        self.assertEqual(failed.message, TIMEOUT_TEXT)
        self.assertLessEqual(why[0].time, failed.time)


if __name__ == "__main__":
    unittest.main()
