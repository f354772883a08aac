/*
 * Checks the main window operations through two things they leave behind: the requests written to
 * the journal and the app's window_visible flag. A table of operations runs through three
 * parameterized tests: requests that succeed, requests that fail, and a window already closed. A
 * last test calls the operations from a worker thread, where requests must queue until the loop is
 * drained while the flag changes at once.
 */
#include "core/app/app.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"

namespace tovik {
namespace {

using testing::AppTest;
using Entries = std::vector<std::string>;

struct WindowOperation {
  std::string name;
  void (*run)(App&);
  bool visible_before;
  Entries requests;
  bool visible_after;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of the struct's raw bytes.
void PrintTo(const WindowOperation& c, std::ostream* os) { *os << c.name; }

class WindowOperationTest : public AppTest,
                            public ::testing::WithParamInterface<WindowOperation> {};

TEST_P(WindowOperationTest, MakesItsRequestsInOrderAndSetsTheFlag) {
  const WindowOperation& c = GetParam();
  app.window_visible = c.visible_before;
  c.run(app);
  EXPECT_EQ(journal.entries(), c.requests);
  EXPECT_EQ(app.window_visible, c.visible_after);
  EXPECT_EQ(shell.pending(), 0u) << "on the loop the requests are made at once";
}

// Every request the table uses is made to fail, yet the expected journal and flag are the same as
// on success: a refused "show" must not stop the "unminimize" and "focus" after it.
TEST_P(WindowOperationTest, GoesOnPastRequestsThatFail) {
  const WindowOperation& c = GetParam();
  for (const char* name : {"show", "hide", "unminimize", "focus", "on_top", "not_on_top"}) {
    shell.failures[name] = "the window manager said no";
  }
  app.window_visible = c.visible_before;
  c.run(app);
  EXPECT_EQ(journal.entries(), c.requests);
  EXPECT_EQ(app.window_visible, c.visible_after);
}

// The flag is set after the window is marked closed, so the last check sees only what the
// operation itself does to it.
TEST_P(WindowOperationTest, DoesNothingWithoutTheWindow) {
  const WindowOperation& c = GetParam();
  app.mark_window_closed();
  app.window_visible = c.visible_before;
  c.run(app);
  EXPECT_EQ(journal.entries(), Entries{});
  EXPECT_EQ(app.window_visible, c.visible_before);
}

// Release appears with both starting flags because it must leave the flag as it was, and toggle
// because the flag decides whether it hides or shows.
INSTANTIATE_TEST_SUITE_P(
    Operations, WindowOperationTest,
    ::testing::Values(
        WindowOperation{"Show",
                        show_main_window,
                        false,
                        {"window show", "window unminimize", "window focus"},
                        true},
        WindowOperation{"Hide", hide_main_window, true, {"window hide"}, false},
        WindowOperation{"Raise",
                        raise_main_window,
                        false,
                        {"window on_top", "window show", "window unminimize"},
                        true},
        WindowOperation{
            "ReleaseWhileShown", release_main_window_on_top, true, {"window not_on_top"}, true},
        WindowOperation{
            "ReleaseWhileHidden", release_main_window_on_top, false, {"window not_on_top"}, false},
        WindowOperation{"ToggleWhileShown", toggle_main_window, true, {"window hide"}, false},
        WindowOperation{"ToggleWhileHidden",
                        toggle_main_window,
                        false,
                        {"window show", "window unminimize", "window focus"},
                        true}),
    [](const auto& info) { return info.param.name; });

TEST_F(AppTest, ConcurrentWindowRequestsFromWorkersArePostedToTheLoopInOrder) {
  std::thread worker([&] {
    raise_main_window(app);
    hide_main_window(app);
    release_main_window_on_top(app);
    // The flag follows the caller at once, before the loop has done anything.
    EXPECT_FALSE(app.window_visible);
    show_main_window(app);
  });
  // Reads the flag while the worker writes it, so a thread sanitizer can report the flag if it
  // stops being safe to share.
  std::thread other([&] { (void)app.window_visible.load(); });
  worker.join();
  other.join();

  EXPECT_EQ(journal.entries(), Entries{}) << "nothing is done off the loop";
  EXPECT_TRUE(app.window_visible);
  // Raise posts 3, hide 1, release 1 and show 3, which makes 8.
  EXPECT_EQ(shell.drain(), 8) << "one posted request each";
  EXPECT_EQ(journal.entries(),
            (Entries{"window on_top", "window show", "window unminimize", "window hide",
                     "window not_on_top", "window show", "window unminimize", "window focus"}));
  EXPECT_EQ(shell.requests_handed_over(), 8);
}

}  // namespace
}  // namespace tovik
