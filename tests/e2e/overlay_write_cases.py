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

    # A photo or a video frame: a PNG of megabytes that takes real time to move and
    # decode, so the writes land while tovik reads.
    DENSE = dict(FAKE_SNIP_PICTURE="dense", FAKE_SNIP_SIZE="1920x1080")

    def test_a_dense_picture_written_twice_60_ms_apart(self):
        self.run_case(FAKE_SNIP_WRITES="0,60", **self.DENSE)

    def test_a_dense_picture_written_twice_160_ms_apart(self):
        self.run_slow_case(FAKE_SNIP_WRITES="0,160", **self.DENSE)

    def test_a_dense_picture_written_twice_250_ms_apart(self):
        self.run_slow_case(FAKE_SNIP_WRITES="0,250", **self.DENSE)

    def test_a_dense_picture_written_every_50_ms_for_2_s(self):
        self.run_slow_case(FAKE_SNIP_WRITES=",".join(str(t) for t in range(0, 2001, 50)),
                           **self.DENSE)
