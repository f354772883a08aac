"""The HUD page host of tovik.exe under Wine, run against the stand-in WebView2 runtime
(build-win/webview-standin/WebView2Loader.dll) beside a copy of tovik.exe: what the host
asks of the runtime, read from the stand-in's journal, and the page played by sending
the bridge's messages through hud_driver.exe (run-wine-webview)."""

import json
import os
import re
import time
import unittest

import desktop
import wine_program
from desktop import wait_until
from wine_program import BUILD, USER, WineDesktopTest, WineTovik
from status_texts import READY

STANDIN = os.path.join(BUILD, "webview-standin", "WebView2Loader.dll")
ORIGIN = "http://tovik.localhost"
PAGE = ORIGIN + "/"  # the document's address: the source of the page's messages
CANCELED = 14       # COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED
BROWSER_EXITED, RENDER_EXITED, RENDER_UNRESPONSIVE = 0, 1, 2


def picture(x, y):
    return ((x * 3) & 255, (y * 11) & 255, (x + y) & 255, 255)


class StandInTest(WineDesktopTest):
    standin_fail = ""  # TOVIK_STANDIN_FAIL: the failures the stand-in plays


    def setUp(self):
        self.journal_path = None
        self.tovik = WineTovik(self.desktop, loader=STANDIN, TOVIK_STANDIN_FAIL=self.standin_fail)
        self.journal_path = os.path.join(self.tovik.home, "journal.txt")
        self.tovik.env["TOVIK_STANDIN_JOURNAL"] = wine_program.windows_path(self.journal_path)
        self.next_id = 100
        self.addCleanup(self.tovik.remove_home)
        self.addCleanup(self._report)
        self.addCleanup(self.tovik.stop)

    def _report(self):
        self.report_files_on_failure(self.tovik.log_path, self.tovik.stderr_path, self.journal_path)

    # ------------------------------------------------------------ the stand-in's journal

    def journal(self):
        try:
            with open(self.journal_path, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_journal(self, pattern, timeout=20):
        """The first journal line that matches `pattern` (a regular expression)."""
        found = wait_until(lambda: next((l for l in self.journal() if re.search(pattern, l)), None),
                           timeout=timeout, interval=0.1)
        self.assertIsNotNone(found, f"no journal line matches {pattern!r}")
        return found

    def index(self, pattern, lines=None):
        lines = self.journal() if lines is None else lines
        return next((i for i, l in enumerate(lines) if re.search(pattern, l)), None)

    def posted(self):
        """What the host posted to the page, as parsed JSON messages."""
        prefix = "PostWebMessageAsJson "
        return [json.loads(l[len(prefix):]) for l in self.journal() if l.startswith(prefix)]

    # ------------------------------------------------------------ the page, played

    def page(self, command):
        self.tovik.driver("page", command.encode().hex())

    def send(self, name, args=None, source=PAGE, kind="command"):
        """Posts a message from `source` as the page's bridge does; returns its number."""
        self.next_id += 1
        message = {"id": self.next_id, "kind": kind, "name": name, "args": args or {}}
        self.page(f"message {source} {json.dumps(message)}")
        return self.next_id

    def reply(self, number, timeout=15):
        def answered():
            return next((m for m in self.posted()
                         if m.get("kind") == "reply" and m.get("id") == number), None)
        found = wait_until(answered, timeout=timeout, interval=0.1)
        return json.loads(found["envelope"]) if found else None

    def status_events(self):
        return [json.loads(m["payload"]) for m in self.posted()
                if m.get("kind") == "event" and m.get("event") == "state_emit"]

    def start_loaded(self):
        self.tovik.start()
        self.wait_journal(r"^NavigationCompleted id=1 success=1")
        state = self.tovik.wait_state(page_shown=True, card_shown=False)
        self.assertIsNotNone(state, f"the page never replaced the card: {self.tovik.state()}")
        # The start-up goes on after the page has loaded: the tray comes last.
        self.assertTrue(wait_until(lambda: any(e.family == "tray.ready"
                                               for e in self.tovik.log_events()), timeout=20))
        return state

    def capture(self):
        """A capture through the tray; the Linux path it put on the clipboard."""
        path = os.path.join(self.tovik.home, "snip.png")
        wine_program.write_png(path, 64, 48, picture)
        self.tovik.env["FAKE_SNIP_FILE"] = wine_program.windows_path(path)
        self.tovik.tray_menu(0)  # Trigger Capture

    def error_lines(self):
        return [e.line() for e in self.tovik.log_events() if e.line()[0] == "ERROR"]


class PageTest(StandInTest):

    def test_start_up_serves_the_page_and_shows_it_only_once_it_has_loaded(self):
        self.start_loaded()
        lines = self.journal()
        settings = {l.split()[0][4:]: l.split()[1] for l in lines
                    if re.match(r"^put_(Is|Are)\w+ [01]$", l) and not l.startswith("put_IsVisible")}
        self.assertEqual(settings, {
            "IsScriptEnabled": "1", "IsWebMessageEnabled": "1", "AreHostObjectsAllowed": "0",
            "IsStatusBarEnabled": "0", "AreDefaultContextMenusEnabled": "0",
            "IsZoomControlEnabled": "0", "AreDevToolsEnabled": "0",
            "IsBuiltInErrorPageEnabled": "0", "AreBrowserAcceleratorKeysEnabled": "0",
            "IsPinchZoomEnabled": "0", "IsSwipeNavigationEnabled": "0"})
        # Only the page's own requests come to the program.
        filters = [l.split()[1] for l in lines if l.startswith("AddWebResourceRequestedFilter ")]
        self.assertEqual(filters, [ORIGIN + "/*"])
        # The document with its policy and nonce, and each file it names, with its type.
        served = [l.split() for l in lines if l.startswith("served ")]
        document = served[0]
        self.assertEqual(document[1:4], [ORIGIN + "/", "200", "type=text/html"])
        policy = next(l for l in lines if l.startswith(f"served {ORIGIN}/ "))
        self.assertIn("'nonce-", policy)
        types = {s[1].rsplit(".", 1)[-1]: (s[2], s[3]) for s in served[1:]}
        self.assertEqual(types.get("js", (None, None))[0], "200", served)
        self.assertRegex(types["js"][1], r"^type=(text|application)/javascript")
        self.assertEqual(types.get("css", (None, None))[0], "200", served)
        self.assertRegex(types["css"][1], r"^type=text/css")
        self.assertFalse([l for l in lines if "no-response" in l or "unfiltered" in l], lines)
        # Dark before the first paint; shown and focused only after the first load.
        self.assertIn("CreateCoreWebView2Controller parent=ok background=FF0E1117", lines)
        completed = self.index(r"^NavigationCompleted id=1 success=1", lines)
        self.assertLess(self.index(r"^put_DefaultBackgroundColor FF0E1117", lines),
                        self.index(r"^Navigate ", lines))
        self.assertGreater(self.index(r"^put_IsVisible 1", lines), completed, lines)
        self.assertGreater(self.index(r"^MoveFocus ", lines) or -1, completed, lines)
        self.assertEqual([l for l in self.error_lines()], [])

    def test_commands_from_the_page_are_answered_and_from_another_origin_not_at_all(self):
        self.start_loaded()
        foreign = self.send("get_status", source="https://example.com/")
        framed = self.send("get_status", source="http://tovik.localhost.example.com/")
        status = self.send("get_status")
        envelope = self.reply(status)
        self.assertIsNotNone(envelope, "get_status was never answered")
        self.assertTrue(envelope["ok"], envelope)
        self.assertEqual(envelope["value"]["phase"], "idle")
        version = self.reply(self.send("app.version", kind="shell"))
        self.assertEqual(version, {"ok": True, "value": desktop.TOVIK_VERSION})
        unknown = self.reply(self.send("no_such_command"))
        self.assertFalse(unknown["ok"], unknown)
        self.assertIsNone(self.reply(foreign, timeout=1))
        self.assertIsNone(self.reply(framed, timeout=0.1))

    def test_a_capture_sends_its_status_to_the_page_ending_with_the_saved_path(self):
        self.start_loaded()
        self.capture()
        path = wait_until(lambda: next((e.get("last_saved_path") for e in self.status_events()
                                        if e.get("last_saved_path")), None), timeout=30)
        self.assertTrue(path and path.startswith(f"/home/{USER}/screenshots/"),
                        self.status_events())
        phases = [e["phase"] for e in self.status_events()]
        self.assertEqual(phases[-3:], ["snipping", "saving", "idle"], phases)
        # The HUD hid for the overlay and stays hidden: so does the web view.
        self.assertIsNotNone(self.tovik.wait_state(visible=False))
        def last_visibility():
            return [l for l in self.journal() if l.startswith("put_IsVisible ")][-1]
        self.assertEqual(wait_until(lambda: last_visibility() == "put_IsVisible 0", timeout=5) and
                         last_visibility(), "put_IsVisible 0")

    def test_a_foreign_navigation_is_cancelled_and_changes_nothing(self):
        self.start_loaded()
        self.page("navigate https://example.com/")
        self.wait_journal(rf"^NavigationCompleted id=2 success=0 status={CANCELED}$")
        self.assertIn("NavigationStarting id=2 uri=https://example.com/ cancel=1", self.journal())
        self.page("new-window https://example.com/")
        self.wait_journal(r"^NewWindowRequested handled=1 new-window=0$")
        self.assertTrue(self.tovik.state()["page_shown"])
        # The page still hears the status.
        before = len(self.status_events())
        self.capture()
        self.assertTrue(wait_until(lambda: len(self.status_events()) >= before + 3, timeout=30),
                        self.status_events())
        self.assertEqual(self.error_lines(), [])

    def test_drag_window_runs_no_move_loop_inside_the_message_event(self):
        self.start_loaded()
        number = self.send("drag_window")
        self.assertIsNotNone(self.reply(number), "drag_window was never answered")
        self.wait_journal(r"^WebMessageReceived handled")
        handled = [l for l in self.journal() if l.startswith("WebMessageReceived handled")]
        self.assertEqual(handled, ["WebMessageReceived handled nested-loop=0 move=0"])

    def test_the_web_view_is_invisible_while_the_window_is_minimised(self):
        self.start_loaded()

        def last_visibility():
            return [l for l in self.journal() if l.startswith("put_IsVisible ")][-1]
        self.tovik.driver("minimize")
        self.assertTrue(wait_until(lambda: last_visibility() == "put_IsVisible 0", timeout=10),
                        self.journal())
        self.tovik.driver("restore")
        self.assertTrue(wait_until(lambda: last_visibility() == "put_IsVisible 1", timeout=10),
                        self.journal())

    def test_tray_quit_closes_the_controller_while_its_window_exists(self):
        self.start_loaded()
        self.tovik.tray_menu(5)  # Quit
        self.assertEqual(self.tovik.wait_exit(), 0)
        closes = [l for l in self.journal() if l.startswith("Close ")]
        self.assertEqual(closes, ["Close parent=alive"])


class ProcessFailureTest(StandInTest):

    def test_a_renderer_that_ends_is_reloaded_a_few_times_then_the_card_says_why(self):
        self.start_loaded()
        for attempt in range(1, 4):
            self.page(f"process-failed {RENDER_EXITED}")
            self.wait_journal(rf"^NavigationCompleted id={attempt + 1} success=1")
        self.assertEqual(sum(1 for l in self.journal() if l == "Reload"), 3)
        reloads = [e.line() for e in self.tovik.log_events() if e.family == "webview.reload"]
        self.assertEqual(len(reloads), 3, reloads)
        self.assertTrue(self.tovik.state()["page_shown"])

        self.page(f"process-failed {RENDER_EXITED}")
        state = self.tovik.wait_state(card_shown=True, page_shown=False)
        self.assertIsNotNone(state, self.tovik.state())
        self.assertIn("renderer", state["notice"])
        self.assertEqual(sum(1 for l in self.journal() if l == "Reload"), 3)

    def test_an_unresponsive_renderer_is_logged_not_reloaded(self):
        self.start_loaded()
        self.page(f"process-failed {RENDER_UNRESPONSIVE}")
        self.assertTrue(wait_until(lambda: [e for e in self.tovik.log_events()
                                            if e.family == "webview.unresponsive"], timeout=10))
        self.assertNotIn("Reload", self.journal())
        self.assertTrue(self.tovik.state()["page_shown"])

    def test_the_browser_process_gone_shows_the_card(self):
        self.start_loaded()
        self.page(f"process-failed {BROWSER_EXITED}")
        state = self.tovik.wait_state(card_shown=True, page_shown=False)
        self.assertIsNotNone(state, self.tovik.state())
        self.assertIn("browser process ended", state["notice"])
        self.assertEqual(state["message"], READY)
        # The controller was closed and nothing of the web view is held any more: of the
        # stand-in's objects only the environment is left.
        self.wait_journal(r"^Close parent=alive$")
        self.page("live")
        self.assertEqual(self.wait_journal(r"^live \d+$"), "live 1")


REST_MS = 1000  # the rest time of the suites below


class RestTest(StandInTest):
    """The hidden page's sleep against the stand-in's TrySuspend."""

    def setUp(self):
        super().setUp()
        self.tovik.env["TOVIK_PAGE_REST_MS"] = str(REST_MS)
        self.tovik.env["TOVIK_LOG"] = "debug"

    def lines(self, pattern):
        return [l for l in self.journal() if re.search(pattern, l)]

    def sleep_lines(self):
        return [e.message for e in self.tovik.log_events() if e.family == "webview.sleep"]


class RendererEndsAsleepTest(RestTest):

    def test_a_renderer_that_ends_while_the_page_sleeps_is_reloaded_and_sleeps_again(self):
        self.start_loaded()
        self.tovik.driver("minimize")
        self.wait_journal(r"^suspended$", timeout=REST_MS / 1000 + 15)
        self.page(f"process-failed {RENDER_EXITED}")
        self.wait_journal(r"^NavigationCompleted id=2 success=1")
        self.assertEqual(self.lines(r"^Reload$"), ["Reload"])
        # Still hidden, the new page goes back to sleep after its rest time.
        self.assertTrue(wait_until(lambda: len(self.lines(r"^suspended$")) == 2,
                                   timeout=REST_MS / 1000 + 15), self.journal())
        self.assertEqual(self.lines(r"^TrySuspend "), ["TrySuspend visible=0"] * 2)
        self.tovik.driver("restore")
        self.wait_journal(r"^Resume$")
        self.assertIsNotNone(self.tovik.wait_state(page_shown=True, card_shown=False))
        self.assertEqual(self.error_lines(), [])


class RefusedSuspendTest(RestTest):
    standin_fail = "suspend-refused"

    def test_a_refused_suspension_is_logged_and_tried_again_a_few_times(self):
        self.start_loaded()
        self.tovik.driver("minimize")
        self.assertTrue(wait_until(lambda: len(self.lines(r"^suspension refused$")) == 3,
                                   timeout=3 * REST_MS / 1000 + 20), self.journal())
        self.assertTrue(wait_until(lambda: any("stays awake" in m for m in self.sleep_lines()),
                                   timeout=10), self.sleep_lines())
        refusals = [m for m in self.sleep_lines() if "could not be put to sleep" in m]
        self.assertEqual(len(refusals), 3, refusals)
        self.assertIn("(1 of 3)", refusals[0])
        # Then it is left awake: no fourth try in this hiding, and it hears the status.
        time.sleep(2 * REST_MS / 1000)
        self.assertEqual(len(self.lines(r"^TrySuspend ")), 3)
        before = len(self.status_events())
        self.tovik.tray_menu(4)  # Reload Settings: a status change that leaves it hidden
        self.assertTrue(wait_until(lambda: len(self.status_events()) > before, timeout=15))
        # A new hiding tries again.
        self.tovik.driver("restore")
        self.assertIsNotNone(self.tovik.wait_state(page_shown=True))
        self.tovik.driver("minimize")
        self.assertTrue(wait_until(lambda: len(self.lines(r"^TrySuspend ")) >= 4,
                                   timeout=REST_MS / 1000 + 15), self.journal())


class FailedStartTest(StandInTest):
    """Each way the page can fail to come up shows the card, its reason, one ERROR line."""

    def check_card(self, reason):
        self.tovik.start()
        state = self.tovik.wait_state(message=READY)
        self.assertIsNotNone(state, self.tovik.state())
        state = self.tovik.wait_state(card_shown=True)
        self.assertIsNotNone(state, f"the card never came back: {self.tovik.state()}")
        self.assertRegex(state["notice"], reason)
        self.assertFalse(state["page_shown"])
        time.sleep(1)
        errors = [l for l in self.error_lines() if l[2].startswith("webview.")]
        self.assertEqual(len(errors), 1, errors)
        self.assertRegex(errors[0][1], reason)
        self.assertNotIn("put_IsVisible 1", self.journal())
        return state


class FirstLoadFailsTest(FailedStartTest):
    standin_fail = "navigation-1"

    def test_a_first_load_that_fails_leaves_the_card_with_the_reason(self):
        self.check_card(r"^HUD page unavailable: the page could not be loaded")


class EnvironmentFailsNowTest(FailedStartTest):
    standin_fail = "environment-now"

    def test_an_environment_refused_at_once_shows_the_card(self):
        self.check_card(r"WebView2 Runtime not found \(0x80070002\)")


class EnvironmentFailsLaterTest(FailedStartTest):
    standin_fail = "environment-later"

    def test_an_environment_that_fails_later_shows_the_card(self):
        self.check_card(r"WebView2 Runtime could not start: .*\(0x80070005\)")


class ResponseFailsTest(FailedStartTest):
    standin_fail = "response-200"

    def test_a_response_that_cannot_be_made_is_an_error_not_a_network_request(self):
        self.check_card(r"^HUD page unavailable: the page could not be loaded")
        self.assertFalse([l for l in self.journal() if "no-response" in l or "unfiltered" in l],
                         self.journal())


if __name__ == "__main__":
    unittest.main()
