/*
 * Checks what registering the global shortcut does to the log, the status message and the grab
 * itself, and what the installed handler does on a key press or release. Most tests call setup()
 * first, which already registers once, then inject errors or key events through the fixture's
 * hotkey object and compare the journal, the captured log and status snapshots. Journal and log
 * capture are started after setup() so that they hold only the call under test.
 */
#include "core/app/hotkey.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::AppTest;
using testing::ManualTasksTest;
using Entries = std::vector<std::string>;

// One outcome of register_hotkey: the errors to inject, then the expected journal entries, first
// log line, status message and grab.
struct Registration {
  std::string name;
  std::optional<std::string> unregister_error, register_error;
  Entries requests;
  std::string logged;
  std::string message;
  bool registered_after;  ///< a failed clearing leaves the earlier grab as it was
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Registration; failures then print the case name instead of raw bytes.
void PrintTo(const Registration& c, std::ostream* os) { *os << c.name; }

class RegistrationTest : public AppTest, public ::testing::WithParamInterface<Registration> {};

TEST_P(RegistrationTest, IsLoggedAndBecomesTheStatusMessage) {
  const Registration& c = GetParam();
  ASSERT_TRUE(setup());
  // Injected only after setup(), so the registration at start-up has succeeded and a grab exists
  // when the call under test begins.
  hotkey.unregister_error = c.unregister_error;
  hotkey.register_error = c.register_error;
  journal.clear();
  test::LogCapture log;

  register_hotkey(app);

  EXPECT_EQ(journal.entries(), c.requests);
  // Moving from Idle to Idle still counts as a transition: it gets a new version and is emitted.
  EXPECT_EQ(
      events(log),
      (Entries{c.logged, R"(INFO phase=Idle version=2 family="state.transition" operation_id=0)",
               R"(INFO phase=Idle version=2 family="state.emit" operation_id=0)"}));
  const StatusSnapshot status = app.state()->snapshot();
  EXPECT_EQ(status.phase, Phase::Idle);
  EXPECT_EQ(status.message, c.message);
  EXPECT_EQ(hotkey.registered, c.registered_after);
}

// Clearing comes before registering. If clearing fails, no register request follows and the old
// grab survives; if registering fails, the old grab is already gone. Requests spell the shortcut
// Alt+S, while log and status show ALT+S.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RegistrationTest,
    ::testing::Values(
        Registration{
            "Registered",
            std::nullopt,
            std::nullopt,
            {"hotkey unregister_all", "hotkey register Alt+S"},
            R"(INFO registered global shortcut: ALT+S family="shortcut.register" operation_id=0)",
            "Ready (hotkey: ALT+S)",
            true},
        Registration{"ClearingFails",
                     "connection to the X server lost",
                     std::nullopt,
                     {"hotkey unregister_all"},
                     "ERROR global shortcut 'ALT+S' unavailable (failed to clear global shortcuts: "
                     "connection to the X server lost) family=\"shortcut.register\" operation_id=0",
                     "Ready (no hotkey registered)",
                     true},
        Registration{"TakenByAnotherProgram",
                     std::nullopt,
                     "another X client holds Alt+S",
                     {"hotkey unregister_all", "hotkey register Alt+S"},
                     "ERROR global shortcut 'ALT+S' unavailable (failed to register global "
                     "shortcut: another X client holds Alt+S) family=\"shortcut.register\" "
                     "operation_id=0",
                     "Ready (no hotkey registered)",
                     false}),
    [](const auto& info) { return info.param.name; });

TEST_F(AppTest, RegistrationRecoversAShortcutThatWasTakenAtStartUp) {
  hotkey.register_error = "another X client holds Alt+S";
  ASSERT_TRUE(setup());
  EXPECT_EQ(app.state()->snapshot().message, "Ready (no hotkey registered)");
  // With the error gone, the same call must succeed without another setup().
  hotkey.register_error.reset();
  register_hotkey(app);
  EXPECT_EQ(app.state()->snapshot().message, "Ready (hotkey: ALT+S)");
  EXPECT_TRUE(hotkey.registered);
}

TEST_F(AppTest, RegistrationLeavesASnippingStatusAloneButEndsSavingAndError) {
  struct Case {
    std::string name;
    // Brings the state from Idle to the phase under test through permitted transitions, so Saving
    // goes by way of Snipping. An ASSERT in here leaves only the lambda, not the test.
    std::function<void(AppState&)> reach;
    // Whether registering takes the status to Idle.
    bool moved;
  };
  const Case cases[] = {
      {"snipping", [](AppState& s) { ASSERT_TRUE(s.transition(Phase::Snipping, "clip")); }, false},
      {"saving",
       [](AppState& s) {
         ASSERT_TRUE(s.transition(Phase::Snipping, "clip"));
         ASSERT_TRUE(s.transition(Phase::Saving, "save"));
       },
       true},
      {"error", [](AppState& s) { ASSERT_TRUE(s.fail_capture("disk full")); }, true},
  };
  ASSERT_TRUE(setup());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to idle by way of Error, which every phase may enter.
    ASSERT_TRUE(app.state()->fail_capture("reset"));
    ASSERT_TRUE(app.state()->transition(Phase::Idle, "Ready"));
    c.reach(*app.state());
    // Taken after reach(), so the version difference below counts only the move made by
    // register_hotkey.
    const StatusSnapshot before = app.state()->snapshot();
    test::LogCapture log;

    register_hotkey(app);

    const StatusSnapshot after = app.state()->snapshot();
    EXPECT_TRUE(hotkey.registered);
    if (c.moved) {
      EXPECT_EQ(after.phase, Phase::Idle);
      EXPECT_EQ(after.message, "Ready (hotkey: ALT+S)");
      EXPECT_EQ(after.status_version, before.status_version + 1);
    } else {
      // The shortcut is grabbed even while snipping; just the status update is refused, and the
      // version stays too.
      EXPECT_EQ(after, before);
      EXPECT_EQ(
          events(log),
          Entries{
              R"(INFO registered global shortcut: ALT+S family="shortcut.register" operation_id=0)"})
          << "the refused move is not reported";
    }
  }
}

// setup() is left out on purpose here: there is no status to update, yet the shortcut must still
// be grabbed.
TEST_F(AppTest, RegistrationWithoutAppStateOnlyLogs) {
  test::LogCapture log;
  register_hotkey(app);
  EXPECT_TRUE(hotkey.registered);
  EXPECT_EQ(
      events(log),
      Entries{
          R"(INFO registered global shortcut: ALT+S family="shortcut.register" operation_id=0)"});
}

TEST_F(ManualTasksTest, APressStartsACaptureAndAReleaseNothing) {
  ASSERT_TRUE(setup());
  ASSERT_TRUE(hotkey.handler);
  // Start-up may submit work of its own, so the test compares against this count and not against
  // zero.
  const int before = manual_tasks.submitted();

  hotkey.handler(KeyState::Released);
  shell.drain();
  EXPECT_EQ(manual_tasks.submitted(), before) << "a release asked for background work";

  hotkey.handler(KeyState::Pressed);
  shell.drain();
  ASSERT_EQ(manual_tasks.pending(), 1u) << "a press starts one capture";
  EXPECT_EQ(system.overlays(), 0) << "the capture runs on a worker, not in the handler";
  // The manual queue holds the capture until this call, which is why no overlay was open before
  // it. The file name expected below is the Unix epoch down to the millisecond.
  manual_tasks.run_all();
  EXPECT_EQ(system.overlays(), 1);
  EXPECT_EQ(clipboard.text(), "/home/alice/screenshots/19700101-000000-000.png");

  // A new baseline, because the capture itself may have submitted further tasks.
  const int after_capture = manual_tasks.submitted();
  hotkey.handler(KeyState::Released);
  shell.drain();
  EXPECT_EQ(manual_tasks.submitted(), after_capture);
  EXPECT_EQ(system.overlays(), 1);
}

TEST_F(AppTest, ConcurrentPressWhileCapturingIsTurnedAwayByTheGuard) {
  ASSERT_TRUE(setup());
  // Must precede the press: the held overlay keeps the first capture in Snipping while the second
  // press arrives.
  system.hold_overlay();
  hotkey.handler(KeyState::Pressed);
  ASSERT_TRUE(system.wait_for_overlays(1));
  const StatusSnapshot snipping = app.state()->snapshot();
  ASSERT_EQ(snipping.phase, Phase::Snipping);
  // Drain before clearing, or late entries of the first capture would be counted against the
  // second press.
  shell.drain();
  journal.clear();

  hotkey.handler(KeyState::Pressed);
  // The refused capture asks for the overlay again (it came right after the overlay
  // opened, so the running capture takes it for the same press twice) and leaves the
  // HUD alone: raising it only to hide it again would flash it over the overlay.
  for (int i = 0; i < 1000 && app.state()->overlay_requests().count == 0; ++i) {
    // The refusal happens on another thread, so poll for it, for about 1000 * 2 ms = 2 s at the
    // least before giving up.
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(app.state()->overlay_requests().count, 1u);
  shell.drain();
  EXPECT_EQ(journal.entries(), Entries{});
  EXPECT_EQ(app.state()->snapshot(), snipping);
  // The first capture must still finish and fill the clipboard, and the overlay count of 1 shows
  // that the second press opened none.
  system.release_overlay();
  for (int i = 0; i < 500 && clipboard.text().empty(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(clipboard.text().empty());
  EXPECT_EQ(system.overlays(), 1);
}

}  // namespace
}  // namespace tovik
