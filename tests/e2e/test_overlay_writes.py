"""build/tovik against an overlay that writes the clipboard as Windows 11's does: twice
per snip, 30 to 90 ms apart, replacing or adding a format, or holding the clipboard; a
clipboard manager that writes the picture again; a user who copies a text during the
snip or after the path (tests/fakes/explorer.exe, build/snip_overlay)."""

import os
import shutil
import subprocess
import tempfile
import struct
import time
import unittest

import desktop
from desktop import Desktop, Tovik, wait_until
from overlay_write_cases import OverlayWriteCases

SCREENSHOTS = f"/home/{desktop.USER}/screenshots/"


class OverlayWritesTest(OverlayWriteCases, unittest.TestCase):
    BITMAP_FORMAT = "bmp"
    WRITES_OVER_SECONDS = 0.2

    def setUp(self):
        self.desktop = Desktop(tray=True)
        self.addCleanup(self.desktop.stop)

    def start(self, **env):
        self.tovik = Tovik(self.desktop, probe=False, **env)
        # Tovik leaves the log filter to the test: the restores are DEBUG lines.
        self.tovik.env["TOVIK_LOG"] = "debug"
        self.addCleanup(self.tovik.remove_home)
        self.addCleanup(self._report)
        self.addCleanup(self.tovik.stop)
        self.tovik.start()
        self.assertTrue(wait_until(lambda: any(e.family == "tray.ready"
                                               for e in self.tovik.log_events()), timeout=20))

    def _report(self):
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        problems = getattr(result, "errors", []) + getattr(result, "failures", [])
        if any(test is self for test, _ in problems):
            for path in (self.tovik.log_path, self.tovik.snip_log):
                with open(path, errors="replace") as f:
                    print(f"\n--- {path}\n{f.read()}")

    def capture(self, **env):
        """Alt+S with the overlay set up by `env`; the stored path once the overlay is done."""
        self.start(**env)
        self.desktop.key("alt+s")
        # Told by the log, not by reading the clipboard: a read between the overlay's
        # writes is just what must not happen.
        done = wait_until(lambda: [e for e in self.tovik.log_events() if e.family == "save.done"],
                          timeout=20, interval=0.05)
        self.assertTrue(done, f"nothing was stored: {self.snip_lines()}")
        self.assertTrue(wait_until(lambda: any(l.startswith("last ") for l in self.snip_lines()),
                                   timeout=5), self.snip_lines())
        time.sleep(0.3)
        path = done[0].message.removeprefix("saved file ")
        self.assertTrue(path.startswith(SCREENSHOTS), path)
        return path

    def assert_stored_once_undisturbed(self, path):
        with open(self.tovik.saved_file(path), "rb") as f:
            self.assertEqual(f.read(8), desktop.PNG_SIGNATURE)
        events = self.tovik.log_events()
        info = [e for e in events if e.level != "DEBUG"]
        self.assertEqual(desktop.capture_log_from_start(info),
                         desktop.stored_capture_log(path, desktop.DISTRO))
        self.assertEqual(sum(e.family == "save.complete" for e in events), 1)
        busy = [line for line in self.snip_lines() if line.startswith("busy")]
        self.assertEqual(busy, [], "tovik read the clipboard while the overlay wrote")

    def settle_and_check(self, path):
        self.wait_overlay_gone_and_guard_ended()
        self.assert_path_stays(path)
        self.assert_stored_once_undisturbed(path)

    def run_case(self, **env):
        self.settle_and_check(self.capture(**env))

    def captured_path(self, **env):
        return self.capture(**env)

    def run_slow_case(self, **env):
        """Writes further apart than the settle, or without end: tovik may read between
        them (the stand-in then says "busy"), but the path ends on the clipboard."""
        path = self.capture(**env)
        self.wait_overlay_gone_and_guard_ended(timeout=30)
        self.assert_path_stays(path)
        with open(self.tovik.saved_file(path), "rb") as f:
            self.assertEqual(f.read(8), desktop.PNG_SIGNATURE)
        events = self.tovik.log_events()
        self.assertEqual(sum(e.family == "save.complete" for e in events), 1)
        self.assertEqual(len(os.listdir(self.tovik.saved_file(SCREENSHOTS))), 1)
        return path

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

    def test_a_dense_picture_written_every_50_ms_for_5_s_ends_with_the_path(self):
        # Past the guard's two seconds: the path is put back once the writes stop.
        path = self.run_slow_case(
            FAKE_SNIP_WRITES=",".join(str(t) for t in range(0, 5001, 50)), **self.DENSE)
        restores = [e for e in self.tovik.log_events() if e.family == "clipboard.restore"]
        self.assertTrue(restores)
        # Put back after the overlay's last write, whether the guard's own two seconds
        # were still running then (a slow store placed the path late) or it had to wait
        # the writes out.
        last_write = max(float(line.split()[1]) for line in self.snip_lines()
                         if line.startswith("last "))
        self.assertGreater(restores[-1].time, last_write, [e.message for e in restores])
        self.assertEqual(self.tovik.log_events()[-1].family, "clipboard.guard")
        self.assertEqual(path, self.desktop.clipboard_text())

    def test_a_different_picture_160_ms_later_is_the_one_stored(self):
        # The user clipped again before the path was placed: the latest picture is
        # stored, once, and its path replaces it.
        path = self.run_slow_case(FAKE_SNIP_WRITES="0,160!", FAKE_SNIP_OTHER_SIZE="1280x700",
                                  **self.DENSE)
        with open(self.tovik.saved_file(path), "rb") as f:
            head = f.read(24)
        self.assertEqual(struct.unpack(">II", head[16:24]), (1280, 700))

    def start_with_a_slow_wsl(self, **env):
        """Alt+S while wsl.exe hangs until the returned function is called: the capture
        reads the picture, then waits for the user's name from wsl.exe before it
        stores (a distribution that is slow to answer), and the user acts meanwhile."""
        scratch = tempfile.mkdtemp(prefix="tovik-hold-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        hold = os.path.join(scratch, "hold")
        self.start(FAKE_WSL_HOLD=hold, **env)
        open(hold, "w").close()
        self.addCleanup(lambda: os.path.exists(hold) and os.remove(hold))
        self.desktop.key("alt+s")
        self.assertTrue(wait_until(lambda: "wrote 1" in self.snip_lines(), timeout=10))
        # The picture is read and the capture waits on wsl.exe.
        self.assertTrue(wait_until(lambda: any(e.family == "snip.windows"
                                               for e in self.tovik.log_events()), timeout=10))
        time.sleep(0.5)
        self.assertFalse(any(e.family == "save.start" for e in self.tovik.log_events()))
        return lambda: os.remove(hold)

    def stored_path(self):
        [done] = [e for e in self.tovik.log_events() if e.family == "save.done"]
        return done.message.removeprefix("saved file ")

    def test_a_different_picture_before_the_path_is_placed_is_the_one_stored(self):
        release = self.start_with_a_slow_wsl(FAKE_SNIP_WRITES="0,1000!",
                                             FAKE_SNIP_OTHER_SIZE="600x300")
        self.assertTrue(wait_until(lambda: "wrote 2" in self.snip_lines(), timeout=10))
        time.sleep(0.3)
        release()
        self.wait_overlay_gone_and_guard_ended(timeout=20)
        path = self.stored_path()
        self.assert_path_stays(path)
        with open(self.tovik.saved_file(path), "rb") as f:
            head = f.read(24)
        self.assertEqual(struct.unpack(">II", head[16:24]), (600, 300))
        self.assertEqual(len(os.listdir(self.tovik.saved_file(SCREENSHOTS))), 1)

    def test_a_text_copied_before_the_path_is_placed_is_left_alone(self):
        release = self.start_with_a_slow_wsl()
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"copied while saving",
                       env=self.desktop.env, check=True, timeout=10)
        self.assertTrue(wait_until(lambda: "gone" in self.snip_lines(), timeout=10))
        release()
        self.assertTrue(wait_until(lambda: any(e.family == "save.complete"
                                               for e in self.tovik.log_events()), timeout=20))
        # The path was never placed, so no guard runs: the clipboard is what it will stay.
        self.assertEqual(self.desktop.clipboard_text(), "copied while saving")
        with open(self.tovik.saved_file(self.stored_path()), "rb") as f:
            self.assertEqual(f.read(8), desktop.PNG_SIGNATURE)
        self.assertIn(("INFO", "clipboard left as the user set it; path not copied",
                       "clipboard.left", 1), [e.line() for e in self.tovik.log_events()])


if __name__ == "__main__":
    unittest.main()
