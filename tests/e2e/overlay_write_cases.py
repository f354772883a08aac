"""The overlay's write patterns that both programs are held to, and the checks both suites
make of them: a suite mixes these in and gives `self.tovik` (snip_log, log_events),
`self.desktop`, `run_case(**env)`, `captured_path(**env)` (Alt+S with the overlay set up by
`env`: the stored path, once the overlay's writes are over), `settle_and_check(path)`,
`assert_stored_once_undisturbed(path)`, the clipboard format of its bitmap (BITMAP_FORMAT)
and how long the overlay's writes are surely over after the path (WRITES_OVER_SECONDS).
The program logs the end of its path guard at DEBUG, so a suite runs it with
TOVIK_LOG=debug."""

import time

from desktop import wait_until

GUARD_ENDED = "path guard ended: "


class OverlayWriteCases:
    BITMAP_FORMAT = None
    WRITES_OVER_SECONDS = None

    def snip_lines(self):
        try:
            with open(self.tovik.snip_log) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def clipboard_targets(self):
        return self.desktop.run("xclip", "-selection", "clipboard", "-o", "-t", "TARGETS",
                                check=False).split()

    def assert_path_stays(self, path):
        """The clipboard still holds the path, and no picture beside it."""
        self.assertEqual(self.desktop.clipboard_text(), path,
                         f"the path did not stay on the clipboard: {self.snip_lines()}")
        self.assertNotIn("image/png", self.clipboard_targets())

    def guard_ends(self):
        return [e.message.removeprefix(GUARD_ENDED) for e in self.tovik.log_events()
                if e.family == "clipboard.guard" and e.message.startswith(GUARD_ENDED)]

    def wait_guard_ended(self, timeout=30):
        """Waits for the program's path guard to end (it logs why): from then on nothing
        of the program writes the clipboard for this capture. Returns why it ended."""
        ends = wait_until(self.guard_ends, timeout=timeout, interval=0.05)
        self.assertTrue(ends, f"the path guard never ended: {self.snip_lines()}")
        self.assertEqual(len(ends), 1, ends)
        return ends[0]

    def wait_overlay_gone_and_guard_ended(self, timeout=15):
        # The overlay has left (its picture replaced), and the guard is over.
        self.assertTrue(wait_until(lambda: "gone" in self.snip_lines(), timeout=timeout),
                        self.snip_lines())
        return self.wait_guard_ended()

    def test_two_writes_30_ms_apart_replacing(self):
        self.run_case(FAKE_SNIP_WRITES="0,30")

    def test_two_writes_60_ms_apart_replacing(self):
        self.run_case(FAKE_SNIP_WRITES="0,60")

    def test_two_writes_90_ms_apart_replacing(self):
        self.run_case(FAKE_SNIP_WRITES="0,90")

    def test_a_bitmap_then_a_png_added_30_ms_later(self):
        self.run_case(FAKE_SNIP_WRITES="0,30+", FAKE_SNIP_FORMATS=self.BITMAP_FORMAT)

    def test_a_bitmap_then_a_png_added_60_ms_later(self):
        self.run_case(FAKE_SNIP_WRITES="0,60+", FAKE_SNIP_FORMATS=self.BITMAP_FORMAT)

    def test_a_bitmap_then_a_png_added_90_ms_later(self):
        self.run_case(FAKE_SNIP_WRITES="0,90+", FAKE_SNIP_FORMATS=self.BITMAP_FORMAT)

    def test_writes_that_hold_the_clipboard_open_for_40_ms(self):
        self.run_case(FAKE_SNIP_WRITES="0,60", FAKE_SNIP_HOLD="40")

    def manager_case(self, after_ms):
        path = self.captured_path(FAKE_SNIP_WRITES="0,60", FAKE_SNIP_MANAGER=after_ms)
        self.assertTrue(wait_until(lambda: "manager wrote" in self.snip_lines(), timeout=10),
                        self.snip_lines())
        self.settle_and_check(path)
        return [e for e in self.tovik.log_events() if e.family == "clipboard.restore"]

    def test_a_clipboard_manager_writing_the_picture_600_ms_later_gets_the_path_put_back(self):
        restores = self.manager_case("600")
        self.assertEqual([e.level for e in restores], ["DEBUG"])

    def test_a_clipboard_manager_writing_the_picture_200_ms_later(self):
        # The manager may write while the picture is being stored, before the path is
        # placed: then there is nothing to put back, and the path still stays.
        self.assertLessEqual(len(self.manager_case("200")), 1)

    def test_a_text_copied_during_the_snip_is_not_taken_for_the_picture(self):
        path = self.captured_path(FAKE_SNIP_WRITES="0,60", FAKE_SNIP_DELAY="1.5",
                                  FAKE_SNIP_TEXT_DURING="notes from the user")
        self.assertIn("user copied notes from the user", self.snip_lines())
        self.settle_and_check(path)

    def test_a_text_copied_a_second_after_the_path_is_left_alone(self):
        path = self.captured_path(FAKE_SNIP_WRITES="0,60", FAKE_SNIP_TEXT_AFTER="user text")
        # The overlay's writes are over; the user has not copied yet.
        time.sleep(self.WRITES_OVER_SECONDS)
        self.assert_path_stays(path)
        self.assertTrue(wait_until(lambda: "user copied user text" in self.snip_lines(),
                                   timeout=10), self.snip_lines())
        self.wait_guard_ended()
        self.assertEqual(self.desktop.clipboard_text(), "user text")
        # The user's program leaves before the next test begins.
        self.assertTrue(wait_until(lambda: "gone" in self.snip_lines(), timeout=10))
        self.assertEqual([e for e in self.tovik.log_events() if e.family == "clipboard.restore"],
                         [])
        self.assert_stored_once_undisturbed(path)
