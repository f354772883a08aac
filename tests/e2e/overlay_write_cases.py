"""The overlay's write patterns that both programs are held to, and the checks both suites
make of them: a suite mixes these in and gives `self.tovik` (snip_log, log_events),
`self.desktop`, `run_case(**env)` and the clipboard format of its bitmap (BITMAP_FORMAT).
The program logs the end of its path guard at DEBUG, so a suite runs it with
TOVIK_LOG=debug."""

from desktop import wait_until

GUARD_ENDED = "path guard ended: "


class OverlayWriteCases:
    BITMAP_FORMAT = None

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
