"""A press while a capture runs: with the overlay open (the user dismissed it, then
pressed Alt+S again) it opens the overlay again for that capture; a double press opens
it once; while the picture is being stored it is refused (run)."""

import os
import time
import unittest

import desktop
from desktop import wait_until
from test_program import SCREENSHOTS, ProgramTest
from overlay_again_checks import OverlayAgainChecks
from status_texts import COMPLETE


class OverlayAgainTest(OverlayAgainChecks, ProgramTest):
    SCREENSHOTS = SCREENSHOTS

    def press(self):
        self.desktop.other_window()
        self.desktop.key("alt+s")


class DismissedOverlayTest(OverlayAgainTest):
    env = {"FAKE_SNIP": "cancel-once"}

    def test_esc_then_alt_s_two_seconds_later_opens_the_overlay_again_and_stores_one_file(self):
        self.start_ready()
        self.press()
        self.assertIsNotNone(self.tovik.wait_page(phase="snipping"), self.tovik.page())
        self.assertTrue(wait_until(lambda: len(self.snip_starts()) == 1, timeout=5))
        time.sleep(2)  # the user has pressed Esc; the first overlay is gone
        self.press()

        path = self.wait_for_path_on_clipboard(timeout=8)
        self.assertTrue(path, f"no path after the second press: {self.tovik.page()}")
        self.assert_stored_png(path)
        self.assertEqual(self.stored_files(), [os.path.basename(path)])
        self.assertEqual(len(self.snip_starts()), 2)
        page = self.tovik.wait_page(message=COMPLETE, path=path)
        self.assertIsNotNone(page, self.tovik.page())
        again = [e.line() for e in self.events("snip.windows")]
        self.assertEqual(again, [("INFO", "launching ms-screenclip", "snip.windows", 1),
                                 ("INFO", "launching ms-screenclip again", "snip.windows", 1)])
        # One capture: the press was no capture of its own, and nothing failed.
        self.assertEqual(len([e for e in self.events("state.transition")
                              if e.message == "capture operation started"]), 1)
        self.assertEqual(self.events("pipeline.error"), [])


class DoublePressTest(OverlayAgainTest):
    # The user takes a moment to clip, so both presses fall while the overlay is open.
    env = {"FAKE_SNIP_DELAY": "2.5"}

    def test_a_double_press_opens_the_overlay_once(self):
        self.tovik.env["TOVIK_LOG"] = "debug"
        self.start_ready()
        self.press()
        self.assertTrue(wait_until(lambda: self.snip_starts(), timeout=10, interval=0.02))
        self.desktop.key("alt+s")  # the second half of a double press
        path = self.wait_for_path_on_clipboard(timeout=10)
        self.assertTrue(path, self.tovik.page())
        self.assert_one_overlay_and_one_file(path, "a double press opened two overlays")
        self.assert_second_press_ignored_as_too_soon()


class PressWhileSavingTest(OverlayAgainTest):
    # Every wsl.exe run takes a second: the store's mkdir keeps the capture in Saving.
    env = {"FAKE_WSL_SLEEP": "1.5"}

    def test_a_press_while_the_picture_is_stored_is_refused_and_opens_nothing(self):
        self.start_ready()
        self.press()
        page = self.tovik.wait_page(phase="saving")
        self.assertIsNotNone(page, self.tovik.page())
        self.press()
        time.sleep(0.5)
        self.assertEqual(self.tovik.page()["phase"], "saving", "the press changed the card")
        path = self.wait_for_path_on_clipboard(timeout=15)
        self.assertTrue(path, self.tovik.page())
        self.assert_one_overlay_and_one_file(path)
        self.assertIsNotNone(
            self.tovik.wait_page(message=COMPLETE, path=path),
            self.tovik.page())


if __name__ == "__main__":
    unittest.main()
