"""tovik.exe under Wine against an overlay that writes the clipboard as Windows 11's
does: twice per snip, 30 to 90 ms apart, replacing or adding a format, with delayed
rendering or holding the clipboard open; a clipboard manager that writes the picture
again; a user who copies a text during the snip or after the path (run-wine)."""

import os
import struct
import time
import unittest
import zlib

import desktop
from desktop import wait_until
from wine_test_program import SCREENSHOTS, WineProgramTest
import wine_program
from wine_program import DISTRO
from overlay_write_cases import OverlayWriteCases
from status_texts import COMPLETE, LEFT_AS_SET



def write_dense_png(path, width, height):
    """Noise, like a photo: a PNG of about 4 bytes a pixel, slow to move and decode."""
    rows = b"".join(b"\0" + os.urandom(width * 4) for _ in range(height))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                struct.pack(">I", zlib.crc32(kind + data)))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" +
                  chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


class OverlayWritesTest(OverlayWriteCases, WineProgramTest):
    BITMAP_FORMAT = "dibv5"
    WRITES_OVER_SECONDS = 0.5

    def capture(self, **env):
        """Starts tovik.exe with the overlay stand-in set up by `env`, presses Alt+S and
        returns (the path once on the clipboard, the picture the overlay wrote)."""
        self.tovik.env.update({"TOVIK_LOG": "debug", **env})
        source = self.snip_picture()
        self.start_ready()
        self.press_alt_s()
        # Told by the log, not by reading the clipboard: a read through X makes Wine open
        # the clipboard, and that between the overlay's writes is what must not happen.
        done = wait_until(lambda: [e for e in self.tovik.log_events()
                                   if e.family == "save.done"], timeout=20, interval=0.1)
        self.assertTrue(done, f"the capture did not store a picture: {self.snip_lines()}")
        path = done[0].message.removeprefix("saved file ")
        self.assertTrue(wait_until(lambda: "wrote" in " ".join(self.snip_lines()) and
                                   self.snip_lines()[-1] != "landed", timeout=5))
        time.sleep(0.3)  # the overlay's last write is 90 ms after its first at most
        self.assertEqual(self.desktop.clipboard_text(), path,
                         f"the path is not on the clipboard: {self.snip_lines()}")
        self.assertTrue(path, f"the path never reached the clipboard: {self.snip_lines()}")
        return path, source

    def assert_stored_once_undisturbed(self, path, source=None):
        source = self.source if source is None else source
        self.assertEqual(wine_program.read_png(self.tovik.saved_file(path)), source)
        events = self.tovik.log_events()
        info = [e for e in events if e.level != "DEBUG"]
        self.assertEqual(desktop.capture_log_from_start(info),
                         desktop.stored_capture_log(path, DISTRO))
        self.assertEqual(sum(e.message == "phase=Idle version=4" for e in events
                             if e.family == "state.transition"), 1)
        state = self.tovik.wait_state(message=COMPLETE, path=path)
        self.assertIsNotNone(state, self.tovik.state())
        busy = [line for line in self.snip_lines() if line.startswith("busy")]
        self.assertEqual(busy, [], "tovik opened the clipboard while the overlay wrote")

    def settle_and_check(self, path, source=None):
        self.wait_overlay_gone_and_guard_ended()
        self.assert_path_stays(path)
        self.assert_stored_once_undisturbed(path, source)

    def run_case(self, **env):
        path, source = self.capture(**env)
        self.settle_and_check(path, source)

    def captured_path(self, **env):
        path, self.source = self.capture(**env)
        return path

    def png_size(self, path):
        with open(self.tovik.saved_file(path), "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], desktop.PNG_SIGNATURE)
        return struct.unpack(">II", head[16:24])

    def saved_once_complete(self):
        """Presses Alt+S on the snip picture and waits for the capture to complete: the
        one file it stored."""
        self.snip_picture()
        self.start_ready()
        self.press_alt_s()
        self.assertTrue(wait_until(lambda: any(e.family == "save.complete"
                                               for e in self.tovik.log_events()), timeout=30),
                        self.snip_lines())
        [done] = [e for e in self.tovik.log_events() if e.family == "save.done"]
        return done.message.removeprefix("saved file ")

    def dense_case(self, writes, undisturbed=False, **env):
        """A dense 1920x1080 picture written at `writes`: stored once, and the path on the
        clipboard once the writes are over. Writes further apart than the settle may be
        read between (the stand-in then says "busy")."""
        source = os.path.join(self.tovik.home, "dense.png")
        write_dense_png(source, 1920, 1080)
        self.tovik.env.update(FAKE_SNIP_FILE=wine_program.windows_path(source),
                              FAKE_SNIP_WRITES=writes, FAKE_SNIP_PICTURE="dense",
                              FAKE_SNIP_STAY="30", TOVIK_LOG="debug", **env)
        self.start_ready()
        self.press_alt_s()
        done = wait_until(lambda: [e for e in self.tovik.log_events()
                                   if e.family == "save.done"], timeout=30, interval=0.1)
        self.assertTrue(done, f"the capture did not store a picture: {self.snip_lines()}, "
                        f"state {self.tovik.state()}, log {self.tovik.log_events()[-12:]}")
        path = done[0].message.removeprefix("saved file ")
        self.wait_overlay_gone_and_guard_ended(timeout=40)
        self.assert_path_stays(path)
        events = self.tovik.log_events()
        self.assertEqual(sum(e.family == "save.complete" for e in events), 1)
        self.assertEqual(len(os.listdir(self.tovik.saved_file(SCREENSHOTS))), 1)
        self.assertIsNotNone(self.tovik.wait_state(message=COMPLETE, path=path),
                             self.tovik.state())
        if undisturbed:
            self.assertEqual([l for l in self.snip_lines() if l.startswith("busy")], [])
        return path

    def test_a_dense_picture_written_twice_60_ms_apart(self):
        self.assertEqual(self.png_size(self.dense_case("0,60", undisturbed=True)), (1920, 1080))

    def test_a_dense_picture_written_twice_160_ms_apart(self):
        self.dense_case("0,160")

    def test_a_dense_picture_written_twice_250_ms_apart(self):
        self.dense_case("0,250")

    def test_a_dense_picture_written_every_50_ms_for_5_s_ends_with_the_path(self):
        self.dense_case(",".join(str(t) for t in range(0, 5001, 50)))

    def test_a_different_picture_160_ms_later_is_the_one_stored(self):
        path = self.dense_case("0,160!", FAKE_SNIP_OTHER_SIZE="1280x700")
        self.assertEqual(self.png_size(path), (1280, 700))

    def test_a_different_picture_before_the_path_is_placed_is_the_one_stored(self):
        # Every wsl.exe run takes 2 s: the capture reads the picture, then waits for the
        # user's name. The user clips again 1 s after the first picture: that one is
        # stored, once, and its path placed.
        self.tovik.env.update(FAKE_WSL_SLEEP="2", FAKE_SNIP_WRITES="0,1000!",
                              FAKE_SNIP_OTHER_SIZE="600x300", FAKE_SNIP_STAY="30",
                              TOVIK_LOG="debug")
        path = self.saved_once_complete()
        self.wait_overlay_gone_and_guard_ended(timeout=20)
        self.assert_path_stays(path)
        self.assertEqual(self.png_size(path), (600, 300))
        self.assertEqual(len(os.listdir(self.tovik.saved_file(SCREENSHOTS))), 1)

    def test_a_text_copied_before_the_path_is_placed_is_left_alone(self):
        # Every wsl.exe run takes 2 s: the capture reads the picture, then waits for the
        # user's name; the user copies a text half a second after the picture landed:
        # the path must not replace it.
        self.tovik.env.update(FAKE_WSL_SLEEP="2", FAKE_SNIP_TEXT_AT="500:copied while saving",
                              FAKE_SNIP_WRITES="0,60")
        path = self.saved_once_complete()
        self.assertIn("user copied copied while saving", self.snip_lines())
        self.assertEqual(self.desktop.clipboard_text(), "copied while saving")
        self.assertEqual(self.png_size(path), (320, 200))
        self.assertIn(("INFO", "clipboard left as the user set it; path not copied",
                       "clipboard.left", 1), [e.line() for e in self.tovik.log_events()])
        state = self.tovik.wait_state(
            message=LEFT_AS_SET,
            path=path)
        self.assertIsNotNone(state, self.tovik.state())

    def test_delayed_rendering_over_two_writes(self):
        path, source = self.capture(FAKE_SNIP_WRITES="0,60", FAKE_SNIP_RENDER="delayed")
        self.settle_and_check(path, source)
        self.assertIn("rendered png", self.snip_lines(), "tovik asked the overlay for the data")


if __name__ == "__main__":
    unittest.main()
