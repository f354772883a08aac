"""The overlay's write patterns that both programs are held to: a suite mixes these in
and gives `run_case(**env)` and the clipboard format of its bitmap (BITMAP_FORMAT)."""


class OverlayWriteCases:
    BITMAP_FORMAT = None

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

