/*
 * Sends real key presses with xdotool to a registered X11Hotkey and checks which states reach its
 * handler. Each test pairs a hotkey with a Recorder, then pumps the GTK loop until an expected
 * event arrives, or for a fixed time when none should. The handler holds a pointer to its
 * Recorder, which must therefore stay in place while keys can be delivered. All tests share one X
 * server, so a grab or lock state left behind would affect the next one.
 */
#include "platform/gtk/global_hotkey.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "desktop_env.h"

namespace tovik::gtk {
namespace {

using namespace testing;

struct Recorder {
  std::vector<KeyState> events;
  std::function<void(KeyState)> handler() {
    return [this](KeyState state) { events.push_back(state); };
  }
  int count(KeyState state) const {
    int n = 0;
    for (auto e : events) n += e == state;
    return n;
  }
};

struct LockCase {
  const char* name;
  const char* lock_key;  // toggled on before and off after the press; empty for none
};

class HotkeyLockTest : public ::testing::TestWithParam<LockCase> {};

// An X key grab matches an exact modifier mask, and an active lock key adds its own bit to Alt. A
// grab for plain Alt alone would miss the press in the caps_lock and num_lock cases.
TEST_P(HotkeyLockTest, AltSIsDeliveredOnceAsPressedThenReleased) {
  const LockCase& c = GetParam();
  X11Hotkey hotkey;
  Recorder recorder;
  ASSERT_TRUE(hotkey.register_alt_s(recorder.handler()).has_value());
  const std::string lock = c.lock_key;
  if (!lock.empty()) run_command("xdotool key " + lock);
  run_command("xdotool key alt+s");
  ASSERT_TRUE(pump_until([&] { return recorder.count(KeyState::Released) == 1; }));
  if (!lock.empty()) run_command("xdotool key " + lock);
  // Comparing the whole vector also catches duplicates and a wrong order, which counting would
  // miss.
  EXPECT_EQ(recorder.events, (std::vector{KeyState::Pressed, KeyState::Released}));
}

INSTANTIATE_TEST_SUITE_P(LockKeys, HotkeyLockTest,
                         ::testing::Values(LockCase{"no_lock", ""},
                                           LockCase{"caps_lock", "Caps_Lock"},
                                           LockCase{"num_lock", "Num_Lock"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HotkeyTest, HoldingTheKeysGivesOnePress) {
  X11Hotkey hotkey;
  Recorder recorder;
  ASSERT_TRUE(hotkey.register_alt_s(recorder.handler()).has_value());
  // Longer than the X server's auto-repeat delay, so repeats are generated.
  run_command("xdotool keydown alt+s sleep 1.2 keyup s keyup alt");
  ASSERT_TRUE(pump_until([&] { return recorder.count(KeyState::Released) == 1; }));
  // Leaves time for a late repeat to arrive before the counts are checked.
  pump_for(100ms);
  EXPECT_EQ(recorder.count(KeyState::Pressed), 1);
  EXPECT_EQ(recorder.count(KeyState::Released), 1);
}

TEST(HotkeyTest, OtherModifiersDoNotTrigger) {
  X11Hotkey hotkey;
  Recorder recorder;
  ASSERT_TRUE(hotkey.register_alt_s(recorder.handler()).has_value());
  // Three near misses: no Alt, the wrong modifier, and Alt with one modifier too many.
  run_command("xdotool key s ctrl+s alt+shift+s");
  pump_for(200ms);
  EXPECT_TRUE(recorder.events.empty());
}

TEST(HotkeyTest, GrabHeldByAnotherClientIsARegistrationFailure) {
  Recorder recorder;
  {
    // The inner block ends this client's life: its connection closes and the server drops the
    // grab.
    ForeignAltSGrab other;
    ASSERT_TRUE(other.held());
    X11Hotkey hotkey;
    auto registered = hotkey.register_alt_s(recorder.handler());
    ASSERT_FALSE(registered.has_value());
    EXPECT_EQ(registered.error(), "Alt+S is already grabbed by another X client");
  }
  // Once the other client has gone, registering again works.
  X11Hotkey hotkey;
  // Unregistering succeeds even though this hotkey has registered nothing yet.
  ASSERT_TRUE(hotkey.unregister_all().has_value());
  ASSERT_TRUE(hotkey.register_alt_s(recorder.handler()).has_value());
  run_command("xdotool key alt+s");
  EXPECT_TRUE(pump_until([&] { return recorder.count(KeyState::Pressed) == 1; }));
}

TEST(HotkeyTest, UnregisterAllReleasesTheGrab) {
  X11Hotkey hotkey;
  Recorder recorder;
  ASSERT_TRUE(hotkey.register_alt_s(recorder.handler()).has_value());
  ASSERT_TRUE(hotkey.unregister_all().has_value());
  // Another client can take it now, and a press no longer reaches us.
  ForeignAltSGrab other;
  // The server refuses a grab that another client holds, so held() proves that ours is gone.
  EXPECT_TRUE(other.held());
  run_command("xdotool key alt+s");
  pump_for(200ms);
  EXPECT_TRUE(recorder.events.empty());
}

TEST(HotkeyTest, RegisteringFromAnotherThreadRunsOnTheLoop) {
  X11Hotkey hotkey;
  Recorder recorder;
  auto registered =
      std::async(std::launch::async, [&] { return hotkey.register_alt_s(recorder.handler()); });
  // Pumping instead of blocking in get() lets work that the other thread hands to the loop run
  // here.
  ASSERT_TRUE(pump_until([&] { return registered.wait_for(0s) == std::future_status::ready; }));
  ASSERT_TRUE(registered.get().has_value());
  run_command("xdotool key alt+s");
  EXPECT_TRUE(pump_until([&] { return recorder.count(KeyState::Pressed) == 1; }));
}

}  // namespace
}  // namespace tovik::gtk
