"""The Linux program's HUD page at rest: once the HUD has stayed hidden for the rest
time its web process is ended, and showing the HUD loads the page again with the
latest status, a capture made meanwhile included (build/tovik_probed)."""

import os
import signal
import unittest

from desktop import process_children, process_name, wait_until
from test_program import ProgramTest
from status_texts import COMPLETE

REST_MS = 1000


def web_processes(parent):
    """Pids of the WebKit web processes among the children of `parent`."""
    return [pid for pid in process_children().get(parent, [])
            if process_name(pid).startswith("WebKitWebProces")]


class PageRestTest(ProgramTest):
    env = {"TOVIK_PAGE_REST_MS": str(REST_MS)}

    def setUp(self):
        super().setUp()
        self.tovik.env["TOVIK_LOG"] = "debug"

    def test_a_hidden_hud_ends_its_web_process_and_shows_the_latest_status_when_shown(self):
        self.start_ready()
        pid = self.tovik.process.pid
        self.assertTrue(wait_until(lambda: web_processes(pid), timeout=5), "no web process")
        before = web_processes(pid)
        icon = self.tovik.tray_icon()
        self.desktop.click(icon, 10, 10)
        self.assert_hidden()
        self.assertTrue(wait_until(lambda: not web_processes(pid), timeout=REST_MS / 1000 + 5),
                        f"the web process stayed: {web_processes(pid)}")
        # Hidden, a capture from the tray: its status has no page to reach.
        self.tovik.choose_in_tray_menu(0)
        path = self.wait_for_path_on_clipboard()
        self.assertTrue(path)
        self.assert_hidden()
        self.desktop.click(icon, 10, 10)
        self.assert_shown()
        page = self.tovik.wait_page(message=COMPLETE, path=path)
        self.assertIsNotNone(page, self.tovik.page())
        after = web_processes(pid)
        self.assertTrue(after and after != before, (before, after))
        self.assertEqual([e for e in self.tovik.log_events() if e.level == "ERROR"], [])

    def test_a_hud_shown_again_before_the_rest_time_keeps_its_web_process(self):
        self.start_ready()
        pid = self.tovik.process.pid
        self.assertTrue(wait_until(lambda: web_processes(pid), timeout=5))
        before = web_processes(pid)
        icon = self.tovik.tray_icon()
        self.desktop.click(icon, 10, 10)
        self.assert_hidden()
        self.desktop.click(icon, 10, 10)
        self.assert_shown()
        self.assertFalse(wait_until(lambda: web_processes(pid) != before,
                                    timeout=REST_MS / 1000 + 1.5))


class RendererCrashTest(ProgramTest):
    """A web process that crashes is replaced three times, as on Windows; after the
    fourth the page is given up for a plain card, and the program goes on."""
    def setUp(self):
        super().setUp()
        self.tovik.env["TOVIK_LOG"] = "debug"

    def loads(self):
        return [e for e in self.tovik.log_events() if e.family == "webview.load"]

    def crash_web_process(self, pid):
        processes = []
        self.assertTrue(wait_until(lambda: processes.extend(web_processes(pid)) or processes,
                                   timeout=10), "no web process")
        os.kill(processes[0], signal.SIGKILL)
        return processes[0]

    def test_a_crashing_web_process_is_reloaded_three_times_then_the_page_is_given_up(self):
        self.start_ready()
        self.assertTrue(wait_until(lambda: self.loads(), timeout=15))
        pid = self.tovik.process.pid
        for attempt in range(1, 4):
            ended = self.crash_web_process(pid)
            self.assertTrue(wait_until(lambda: [e for e in self.tovik.log_events()
                                                if e.family == "webview.reload"][attempt - 1:],
                                       timeout=15), f"no reload after crash {attempt}")
            # The new web process has loaded the page: only then is it ended again.
            self.assertTrue(wait_until(lambda: len(self.loads()) > attempt, timeout=15),
                            self.loads())
            self.assertNotIn(ended, web_processes(pid))
        reloads = [e.message for e in self.tovik.log_events() if e.family == "webview.reload"]
        self.assertEqual(len(reloads), 3, reloads)
        self.assertIn("(3 of 3)", reloads[-1])

        self.crash_web_process(pid)
        self.assertTrue(wait_until(lambda: [e for e in self.tovik.log_events()
                                            if e.family == "webview.unavailable"], timeout=15))
        errors = [e for e in self.tovik.log_events() if e.level == "ERROR"]
        self.assertEqual([(e.family, e.message) for e in errors],
                         [("webview.unavailable",
                           "HUD page unavailable: the page's renderer ended 4 times")])
        # No fourth reload, and no web process is started again.
        self.assertFalse(wait_until(lambda: web_processes(pid), timeout=2))
        self.assertEqual(len([e for e in self.tovik.log_events()
                              if e.family == "webview.reload"]), 3)
        # The window stays with the plain card: why, and the status as the page had it.
        self.assert_shown()
        notice = "HUD page unavailable: the page's renderer ended 4 times"
        card = wait_until(lambda: ((self.tovik.page() or {}).get("fallback") or "")
                          .startswith(notice) and self.tovik.page()["fallback"], timeout=10)
        self.assertTrue(card, self.tovik.page())
        self.assertIn("Ready (hotkey: ALT+S)", card)
        # The tray and the capture still work, and the card follows the status.
        self.tovik.choose_in_tray_menu(0)
        path = self.wait_for_path_on_clipboard()
        self.assertTrue(path)
        card = wait_until(lambda: path in (self.tovik.page() or {}).get("fallback", "") and
                          self.tovik.page()["fallback"], timeout=10)
        self.assertTrue(card, self.tovik.page())
        self.assertIn("Capture complete. Path copied.", card)
        self.assertIsNone(self.tovik.process.poll(), "the program ended")


if __name__ == "__main__":
    unittest.main()
