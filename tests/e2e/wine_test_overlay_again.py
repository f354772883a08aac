"""tovik.exe under Wine, a press while a capture runs: with the overlay open it opens the
overlay again for that capture; a double press opens it once; while the picture is
being stored it is refused (run-wine). Under Wine Alt+S reaches tovik.exe only while a
window of its own has the focus, and the HUD is hidden while the overlay is open: the
presses that come then are the tray's Trigger Capture."""

import os
import time
import unittest

from desktop import wait_until
from wine_test_program import SCREENSHOTS, WineProgramTest
from overlay_again_checks import OverlayAgainChecks
from status_texts import COMPLETE



class WineOverlayAgainTest(OverlayAgainChecks, WineProgramTest):
    SCREENSHOTS = SCREENSHOTS

    def wait_stored(self):
        done = wait_until(lambda: self.events("save.done"), timeout=15, interval=0.1)
        self.assertTrue(done, f"nothing stored: {self.tovik.state()}")
        path = done[0].message.removeprefix("saved file ")
        self.assertTrue(wait_until(lambda: self.desktop.clipboard_text() == path, timeout=10),
                        f"the path is not on the clipboard: {self.desktop.clipboard_text()}")
        return path


class WineDismissedOverlayTest(WineOverlayAgainTest):
    env = {"FAKE_SNIP": "cancel-once"}

    def test_a_dismissed_overlay_opens_again_on_the_next_press_and_one_file_is_stored(self):
        self.snip_picture()
        self.start_ready()
        self.press_alt_s()
        self.assertIsNotNone(self.tovik.wait_state(phase="Snipping", visible=False),
                             self.tovik.state())
        self.assertTrue(wait_until(lambda: len(self.snip_starts()) == 1, timeout=5))
        time.sleep(2)  # the user has pressed Esc; the first overlay is gone
        self.tovik.tray_menu(0)  # Trigger Capture

        path = self.wait_stored()
        self.assertTrue(path.startswith(SCREENSHOTS), path)
        self.assertEqual(self.stored_files(), [os.path.basename(path)])
        self.assertEqual(len(self.snip_starts()), 2)
        self.assertIsNotNone(self.tovik.wait_state(message=COMPLETE, path=path),
                             self.tovik.state())
        self.assertEqual([e.line() for e in self.events("snip.windows")],
                         [("INFO", "launching ms-screenclip", "snip.windows", 1),
                          ("INFO", "launching ms-screenclip again", "snip.windows", 1)])
        self.assertEqual(self.events("pipeline.error"), [])


class WineDoublePressTest(WineOverlayAgainTest):
    env = {"FAKE_SNIP_DELAY": "2.5"}

    def test_a_double_press_opens_the_overlay_once(self):
        self.snip_picture()
        self.tovik.env["TOVIK_LOG"] = "debug"
        self.start_ready()
        self.press_alt_s()
        self.assertTrue(wait_until(lambda: self.snip_starts(), timeout=10, interval=0.02))
        self.tovik.tray_menu(0)  # the second press, at once
        path = self.wait_stored()
        self.assert_one_overlay_and_one_file(path, "a double press opened two overlays")
        self.assert_second_press_ignored_as_too_soon()


class WinePressWhileSavingTest(WineOverlayAgainTest):
    # Every wsl.exe run takes a while: the store's mkdir keeps the capture in Saving.
    env = {"FAKE_WSL_SLEEP": "2"}

    def test_a_press_while_the_picture_is_stored_is_refused_and_opens_nothing(self):
        self.snip_picture()
        self.start_ready()
        self.press_alt_s()
        self.assertIsNotNone(self.tovik.wait_state(phase="Saving", timeout=15),
                             self.tovik.state())
        self.tovik.tray_menu(0)  # Trigger Capture, refused
        path = self.wait_stored()
        self.assert_one_overlay_and_one_file(path)
        self.assertIsNotNone(self.tovik.wait_state(message=COMPLETE, path=path),
                             self.tovik.state())
        self.assertEqual(self.events("pipeline.error"), [])


if __name__ == "__main__":
    unittest.main()
