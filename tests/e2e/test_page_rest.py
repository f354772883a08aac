"""The Linux program's HUD page at rest: once the HUD has stayed hidden for the rest
time its web process is ended, and showing the HUD loads the page again with the
latest status, a capture made meanwhile included (build/tovik_probed)."""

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


if __name__ == "__main__":
    unittest.main()
