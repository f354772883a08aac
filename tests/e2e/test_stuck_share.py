"""The distribution's share stops answering while a capture stores its picture (a
\\\\wsl$ share whose distribution hangs): the screenshots folder is a FUSE mount whose
server never answers, so every call into it waits until the connection is ended.
The capture must end in Error after the store's limit, the captures after it must
end at once with the same text while the share stays stuck, without one more thread
each, and nothing may be left once the share answers again."""

import ctypes
import ctypes.util
import os
import subprocess

import desktop
from desktop import wait_until
from test_program import SCREENSHOTS, ProgramTest

FILE_LIMIT_SECONDS = 30


class SilentFuse:
    """A FUSE mount at `path` whose server never reads a request: every call into the
    folder, a stat included, blocks. `end()` closes the server's side, which makes the
    kernel fail every waiting call, and unmounts it."""

    def __init__(self, path):
        self.path = path
        self.fd = os.open("/dev/fuse", os.O_RDWR)  # not inherited by the program
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        options = f"fd={self.fd},rootmode=40000,user_id=0,group_id=0".encode()
        if libc.mount(b"tovik-silent", path.encode(), b"fuse", 0, options) != 0:
            error = ctypes.get_errno()
            os.close(self.fd)
            self.fd = None
            raise OSError(error, os.strerror(error), path)

    def end(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
            subprocess.run(["umount", "-l", self.path], capture_output=True)


class StuckShareTest(ProgramTest):

    def setUp(self):
        if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
            self.skipTest("a FUSE mount of our own needs root and /dev/fuse")
        super().setUp()

    def mount_silent(self, path):
        os.makedirs(path, exist_ok=True)
        try:
            share = SilentFuse(path)
        except OSError as error:
            self.skipTest(f"cannot mount FUSE here: {error}")
        self.addCleanup(share.end)
        return share

    def pipeline_errors(self):
        return [e for e in self.tovik.log_events() if e.family == "pipeline.error"]

    def threads(self):
        return len(os.listdir(f"/proc/{self.tovik.process.pid}/task"))

    def test_a_share_that_stops_answering_ends_the_capture_and_the_next_one_stores(self):
        shots = self.tovik.saved_file(SCREENSHOTS)
        share = self.mount_silent(shots)
        self.start_ready()
        threads_before = self.threads()
        self.desktop.other_window()
        self.desktop.key("alt+s")
        self.assertIsNotNone(self.tovik.wait_page(phase="saving"), self.tovik.page())

        errors = wait_until(self.pipeline_errors, timeout=FILE_LIMIT_SECONDS + 15, interval=0.2)
        self.assertTrue(errors, self.tovik.page())
        share_folder = (f"\\\\wsl$\\{desktop.DISTRO}\\home\\{desktop.USER}\\screenshots")
        late = (f"the share of WSL distribution {desktop.DISTRO} did not answer within "
                f"{FILE_LIMIT_SECONDS} s: {share_folder}")
        self.assertEqual(errors[0].line(), ("ERROR", late, "pipeline.error", 1))
        saving = next(e for e in self.tovik.log_events() if e.family == "save.start")
        self.assertGreaterEqual(errors[0].time - saving.time, FILE_LIMIT_SECONDS)
        self.assertLess(errors[0].time - saving.time, FILE_LIMIT_SECONDS + 5)
        page = self.tovik.wait_page(phase="error")
        self.assertEqual(page["error"], late)
        self.assert_shown()
        threads_stuck = self.threads()

        # While the share is still stuck, each further capture ends with the same text
        # at once, without sending one more thread after the stuck one.
        for capture in range(2, 5):
            self.desktop.other_window()
            self.desktop.key("alt+s")
            errors = wait_until(lambda: len(self.pipeline_errors()) >= capture and
                                self.pipeline_errors(), timeout=20, interval=0.2)
            self.assertTrue(errors, f"capture {capture}: {self.tovik.page()}")
            self.assertEqual(errors[-1].line(), ("ERROR", late, "pipeline.error", capture))
            saving = [e for e in self.tovik.log_events() if e.family == "save.start"][-1]
            self.assertLess(errors[-1].time - saving.time, FILE_LIMIT_SECONDS / 2,
                            f"capture {capture} waited for the share")
            self.assertEqual(self.tovik.wait_page(phase="error")["error"], late)
        # A worker the pool started for a capture's settings detection stays for its
        # idle limit (5 s) and leaves; a thread sent after the stuck one would stay.
        threads_after = (wait_until(lambda: self.threads() <= threads_stuck and self.threads(),
                                    timeout=15, interval=0.2) or self.threads())
        print(f"\nthreads: {threads_before} before, {threads_stuck} after the stuck capture, "
              f"{threads_after} after three more")
        self.assertLessEqual(threads_after, threads_stuck,
                             "each capture on the stuck share left a thread")
        self.assertLessEqual(threads_after, threads_before + 1)

        # The share answers again (its calls fail, and the folder is the plain one
        # below): the stuck work ends, and the next capture is admitted and stores.
        share.end()
        self.desktop.other_window()
        self.desktop.key("alt+s")
        path = self.wait_for_path_on_clipboard(timeout=20)
        self.assertTrue(path, f"the next capture stores its picture: {self.tovik.page()}")
        self.assert_stored_png(path)
        self.assertEqual(os.listdir(shots), [os.path.basename(path)])
        self.assertEqual(len(self.pipeline_errors()), 4)
