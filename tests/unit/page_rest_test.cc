#include "core/page_rest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovik {
namespace {

using std::chrono::milliseconds;

// A page's web view played by hand: timers wait until the test fires them.
struct FakeView {
  std::vector<std::pair<milliseconds, std::function<void()>>> timers;
  std::vector<std::string> calls;
  bool can_sleep = true;

  PageRest rest{
      milliseconds(10000),
      {
          .after = [this](milliseconds delay,
                          std::function<void()> work) { timers.emplace_back(delay, work); },
          .sleep =
              [this] {
                calls.push_back("sleep");
                return can_sleep;
              },
          .wake = [this] { calls.push_back("wake"); },
          .deliver = [this](const std::string& text) { calls.push_back("deliver " + text); },
      }};

  void fire_all() {
    auto due = std::exchange(timers, {});
    for (auto& [delay, work] : due) work();
  }
};

TEST(PageRestTest, AHiddenPageSleepsAfterTheDelayAndWakesWhenShown) {
  FakeView view;
  view.rest.set_visible(false);
  ASSERT_EQ(view.timers.size(), 1u);
  EXPECT_EQ(view.timers[0].first, milliseconds(10000));
  EXPECT_FALSE(view.rest.asleep());
  view.fire_all();
  EXPECT_TRUE(view.rest.asleep());
  view.rest.set_visible(true);
  EXPECT_FALSE(view.rest.asleep());
  EXPECT_EQ(view.calls, (std::vector<std::string>{"sleep", "wake"}));
}

TEST(PageRestTest, AWindowShownBeforeTheDelayNeverSleepsAndRepeatsChangeNothing) {
  FakeView view;
  view.rest.set_visible(false);
  view.rest.set_visible(false);  // a second WM_SIZE while hidden: still one timer
  ASSERT_EQ(view.timers.size(), 1u);
  view.rest.set_visible(true);
  view.rest.set_visible(false);  // hidden again: a new timer; the first is stale
  ASSERT_EQ(view.timers.size(), 2u);
  auto first = view.timers[0].second;
  first();
  EXPECT_FALSE(view.rest.asleep());
  view.rest.set_visible(true);
  view.fire_all();
  EXPECT_FALSE(view.rest.asleep());
  EXPECT_TRUE(view.calls.empty());
}

TEST(PageRestTest, EventsWhileAsleepAreKeptLatestOfEachAndDeliveredOnWake) {
  FakeView view;
  EXPECT_TRUE(view.rest.deliver_now("state_emit", "v1"));
  view.rest.set_visible(false);
  view.fire_all();
  EXPECT_FALSE(view.rest.deliver_now("state_emit", "v2"));
  EXPECT_FALSE(view.rest.deliver_now("other", "o1"));
  EXPECT_FALSE(view.rest.deliver_now("state_emit", "v3"));
  view.rest.set_visible(true);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"sleep", "wake", "deliver v3", "deliver o1"}));
  EXPECT_TRUE(view.rest.deliver_now("state_emit", "v4"));
}

TEST(PageRestTest, AViewThatCannotSleepStaysAwakeAndMissesNothing) {
  FakeView view;
  view.can_sleep = false;
  view.rest.set_visible(false);
  view.fire_all();
  EXPECT_FALSE(view.rest.asleep());
  EXPECT_TRUE(view.rest.deliver_now("state_emit", "v1"));
  view.rest.set_visible(true);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"sleep"}));
}

TEST(PageRestTest, ASleepThatFailsLaterHandsOverWhatWasKept) {
  FakeView view;
  view.rest.set_visible(false);
  view.fire_all();
  EXPECT_FALSE(view.rest.deliver_now("state_emit", "v2"));
  view.rest.sleep_failed();
  EXPECT_FALSE(view.rest.asleep());
  EXPECT_EQ(view.calls, (std::vector<std::string>{"sleep", "deliver v2"}));
  view.rest.set_visible(true);  // awake already: no wake call
  EXPECT_EQ(view.calls.size(), 2u);
}

TEST(PageRestTest, ThePageCountsAsAsleepWhileTheBackendPutsItToSleep) {
  std::function<void()> pending;
  std::optional<bool> asleep_during_sleep;
  PageRest* self = nullptr;
  PageRest rest(milliseconds(5),
                {.after = [&](milliseconds, std::function<void()> w) { pending = w; },
                 .sleep =
                     [&] {
                       asleep_during_sleep = self->asleep();
                       return true;
                     },
                 .wake = [] {},
                 .deliver = [](const std::string&) {}});
  self = &rest;
  rest.set_visible(false);
  pending();
  EXPECT_EQ(asleep_during_sleep, true);
  EXPECT_TRUE(rest.asleep());
}

TEST(PageRestTest, ATimerThatOutlivesTheRuleDoesNothing) {
  std::function<void()> pending;
  bool slept = false;
  {
    PageRest rest(milliseconds(5),
                  {.after = [&](milliseconds, std::function<void()> w) { pending = w; },
                   .sleep = [&] { return slept = true; },
                   .wake = [] {},
                   .deliver = [](const std::string&) {}});
    rest.set_visible(false);
  }
  pending();
  EXPECT_FALSE(slept);
}

TEST(PageRestTest, TheDelayComesFromTheVariableOrIsTheDefault) {
  const struct {
    std::optional<std::string> text;
    milliseconds expected;
  } cases[] = {
      {std::nullopt, kPageRestDelay},
      {"", kPageRestDelay},
      {"1500", milliseconds(1500)},
      {"0", milliseconds(0)},
      {"86400000", milliseconds(86400000)},
      {"86400001", kPageRestDelay},
      {"-5", kPageRestDelay},
      {"12s", kPageRestDelay},
      {" 7", kPageRestDelay},
      {"99999999999999999999", kPageRestDelay},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_rest_delay(c.text), c.expected) << (c.text ? *c.text : "(unset)");
  }
}

}  // namespace
}  // namespace tovik
