"""tovik.exe under Wine with a \\\\wsl$ share that stops answering: the screenshots folder
behind the share is a FUSE mount whose server never answers (root only), so the file
work's first look at the folder blocks in tovik.exe until the mount is ended. The
first capture ends after the store's limit; those after it end at once with the same
text while the share stays stuck, without one more thread each (run-wine)."""

import os

import desktop
from desktop import wait_until
from test_stuck_share import FILE_LIMIT_SECONDS, SilentFuse
from wine_program import DISTRO, USER
from wine_test_program import SCREENSHOTS, WineProgramTest


class StuckShareTest(WineProgramTest):

    def setUp(self):
        if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
            self.skipTest("a FUSE mount of our own needs root and /dev/fuse")
        super().setUp()

    def pipeline_errors(self):
        return [e for e in self.tovik.log_events() if e.family == "pipeline.error"]

    def threads(self):
        """Threads of the Linux process that runs tovik.exe."""
        counts = []
        for pid in desktop.process_tree(self.tovik.process.pid):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"tovik.exe" not in f.read():
                        continue
                counts.append(len(os.listdir(f"/proc/{pid}/task")))
            except OSError:
                continue
        return max(counts)

    def test_captures_on_a_share_that_stays_stuck_end_at_once_without_a_thread_each(self):
        self.snip_picture()
        shots = self.tovik.saved_file(SCREENSHOTS)
        os.makedirs(shots)
        try:
            share = SilentFuse(shots)
        except OSError as error:
            self.skipTest(f"cannot mount FUSE here: {error}")
        self.addCleanup(share.end)
        self.start_ready()
        threads_before = self.threads()

        late = (f"the share of WSL distribution {DISTRO} did not answer within "
                f"{FILE_LIMIT_SECONDS} s: \\\\wsl$\\{DISTRO}\\home\\{USER}\\screenshots")
        for capture in range(1, 5):
            self.press_alt_s()
            errors = wait_until(lambda: len(self.pipeline_errors()) >= capture and
                                self.pipeline_errors(),
                                timeout=FILE_LIMIT_SECONDS + 20 if capture == 1 else 20,
                                interval=0.2)
            self.assertTrue(errors, f"capture {capture}: {self.tovik.state()}")
            self.assertEqual(errors[-1].line(), ("ERROR", late, "pipeline.error", capture))
            saving = [e for e in self.tovik.log_events() if e.family == "save.start"][-1]
            took = errors[-1].time - saving.time
            if capture == 1:
                self.assertGreaterEqual(took, FILE_LIMIT_SECONDS)
                threads_stuck = self.threads()
            else:
                self.assertLess(took, FILE_LIMIT_SECONDS / 2,
                                f"capture {capture} waited for the share")
            self.assertIsNotNone(self.tovik.wait_state(visible=True), self.tovik.state())
        # A worker the pool started for a capture's settings detection stays for its
        # idle limit (5 s) and leaves; a thread sent after the stuck one would stay.
        threads_after = (wait_until(lambda: self.threads() <= threads_stuck and self.threads(),
                                    timeout=15, interval=0.2) or self.threads())
        print(f"\nthreads: {threads_before} before, {threads_stuck} after the stuck capture, "
              f"{threads_after} after three more")
        self.assertLessEqual(threads_after, threads_stuck,
                             "each capture on the stuck share left a thread")

        # The share answers again (its calls fail, the folder below is a plain one): the
        # stuck work ends and the next capture stores.
        share.end()
        self.press_alt_s()
        path = self.wait_for_clipboard(timeout=30)
        self.assertTrue(path, f"the next capture stores its picture: {self.tovik.state()}")
        self.assertEqual(os.listdir(shots), [os.path.basename(path)])
