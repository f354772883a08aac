#include "core/page/page_rest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovik {
namespace {

using std::chrono::milliseconds;
using Calls = std::vector<std::string>;

// A page's web view played by hand: timers wait until the test fires them, and each
// sleep answers what the test has queued (Started when nothing is).
struct FakeView {
  std::vector<std::pair<milliseconds, std::function<void()>>> timers;
  Calls calls;
  std::deque<SleepStart> answers;

  PageRest rest{
      milliseconds(10000),
      {
          .after = [this](milliseconds delay,
                          std::function<void()> work) { timers.emplace_back(delay, work); },
          .sleep =
              [this] {
                calls.push_back("sleep");
                if (answers.empty()) return SleepStart::Started;
                const SleepStart answer = answers.front();
                answers.pop_front();
                return answer;
              },
          .wake = [this] { calls.push_back("wake"); },
          .reload = [this] { calls.push_back("reload"); },
          .give_up = [this](const std::string& notice) { calls.push_back("give up: " + notice); },
          .deliver = [this](const std::string& text) { calls.push_back("deliver " + text); },
      }};

  void fire_all() {
    auto due = std::exchange(timers, {});
    for (auto& [delay, work] : due) work();
  }
  // Hidden for the rest time, and the sleep has been tried.
  void hide_and_wait() {
    rest.set_visible(false);
    fire_all();
  }
};

TEST(PageRestTest, AHiddenPageSleepsAfterTheDelayAndWakesWhenShown) {
  FakeView view;
  view.rest.set_visible(false);
  ASSERT_EQ(view.timers.size(), 1u);
  EXPECT_EQ(view.timers[0].first, milliseconds(10000));
  EXPECT_FALSE(view.rest.asleep());
  view.fire_all();
  EXPECT_TRUE(view.rest.asleep());  // while the suspension is under way, too
  view.rest.slept(true);
  EXPECT_TRUE(view.rest.asleep());
  view.rest.set_visible(true);
  EXPECT_FALSE(view.rest.asleep());
  EXPECT_EQ(view.calls, (Calls{"sleep", "wake"}));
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
  view.hide_and_wait();
  EXPECT_FALSE(view.rest.deliver_now("state_emit", "v2"));
  view.rest.slept(true);
  EXPECT_FALSE(view.rest.deliver_now("other", "o1"));
  EXPECT_FALSE(view.rest.deliver_now("state_emit", "v3"));
  view.rest.set_visible(true);
  EXPECT_EQ(view.calls, (Calls{"sleep", "wake", "deliver v3", "deliver o1"}));
  EXPECT_TRUE(view.rest.deliver_now("state_emit", "v4"));
}

TEST(PageRestTest, ARuntimeWithoutSleepKeepsThePageAwakeAndIsNotAskedAgain) {
  FakeView view;
  view.answers = {SleepStart::Unsupported};
  view.hide_and_wait();
  EXPECT_FALSE(view.rest.asleep());
  EXPECT_TRUE(view.timers.empty());
  EXPECT_TRUE(view.rest.deliver_now("state_emit", "v1"));
  view.rest.set_visible(true);
  EXPECT_EQ(view.calls, (Calls{"sleep"}));
}

// A refusal, now or in the suspension's answer, is tried again after the rest time, a
// few times per hiding; what the page missed meanwhile reaches it at once.
TEST(PageRestTest, ARefusedSleepIsTriedAgainAFewTimesAndMissesNothing) {
  FakeView view;
  view.answers = {SleepStart::Refused};
  view.hide_and_wait();
  EXPECT_FALSE(view.rest.asleep());
  ASSERT_EQ(view.timers.size(), 1u);
  EXPECT_EQ(view.timers[0].first, milliseconds(10000));
  view.fire_all();  // the second try is Started, and refused in its answer
  EXPECT_FALSE(view.rest.deliver_now("state_emit", "v2"));
  view.rest.slept(false);
  EXPECT_FALSE(view.rest.asleep());
  EXPECT_EQ(view.calls, (Calls{"sleep", "sleep", "deliver v2"}));
  ASSERT_EQ(view.timers.size(), 1u);
  view.answers = {SleepStart::Refused};
  view.fire_all();  // the third and last
  EXPECT_TRUE(view.timers.empty());
  EXPECT_EQ(view.calls.size(), 4u);
  // A new hiding has its own tries.
  view.rest.set_visible(true);
  view.hide_and_wait();
  view.rest.slept(true);
  EXPECT_TRUE(view.rest.asleep());
  EXPECT_EQ(view.calls.back(), "sleep");
}

TEST(PageRestTest, AnAnswerAfterTheWindowWasShownChangesNothing) {
  FakeView view;
  view.hide_and_wait();
  view.rest.set_visible(true);
  view.rest.slept(true);
  EXPECT_FALSE(view.rest.asleep());
  view.rest.slept(false);
  EXPECT_TRUE(view.timers.empty());  // no retry for a hiding that is over
  EXPECT_EQ(view.calls, (Calls{"sleep", "wake"}));
}

// A sleep that ends the renderer (WebKitGTK) loses the document: nothing is kept for
// it, the end it causes is not a crash, and showing the window loads the page again.
TEST(PageRestTest, ASleepThatEndsTheRendererLoadsThePageAgainWhenShown) {
  FakeView view;
  view.answers = {SleepStart::EndedRenderer};
  view.hide_and_wait();
  EXPECT_EQ(view.rest.renderer_gone(), RendererVerdict::Ignored);
  EXPECT_TRUE(view.rest.deliver_now("state_emit", "v2"));  // the bridge has no page for it
  view.rest.set_visible(true);
  EXPECT_EQ(view.calls, (Calls{"sleep", "reload"}));
}

TEST(PageRestTest, WhatWasKeptForADocumentThatIsGoneIsDropped) {
  FakeView view;
  view.hide_and_wait();
  view.rest.slept(true);
  EXPECT_FALSE(view.rest.deliver_now("state_emit", "v2"));
  view.rest.document_changed();
  view.rest.set_visible(true);
  EXPECT_EQ(view.calls, (Calls{"sleep", "wake"}));
}

// The one rule for a renderer that ends by itself, for every engine: each row is a
// life of the page, and what the rule asks of the backend at its end.
TEST(PageRestTest, ARendererThatEndsIsReloadedUpToTheLimitThenGivenUp) {
  enum Step { Crash, Hide, Show, RestTimeOver, Asleep };
  const std::string gave_up = "give up: HUD page unavailable: the page's renderer ended 4 times";
  const struct {
    const char* name;
    std::vector<Step> steps;
    Calls calls;
    std::vector<RendererVerdict> verdicts;
  } cases[] = {
      {"one crash is reloaded", {Crash}, {"reload"}, {RendererVerdict::Reloaded}},
      {"three crashes are reloaded",
       {Crash, Crash, Crash},
       {"reload", "reload", "reload"},
       {RendererVerdict::Reloaded, RendererVerdict::Reloaded, RendererVerdict::Reloaded}},
      {"the fourth gives the page up, and later ends change nothing",
       {Crash, Crash, Crash, Crash, Crash, Hide, RestTimeOver, Show},
       {"reload", "reload", "reload", gave_up},
       {RendererVerdict::Reloaded, RendererVerdict::Reloaded, RendererVerdict::Reloaded,
        RendererVerdict::GaveUp, RendererVerdict::Ignored}},
      {"the limit is for the program's life, across hidings",
       {Crash, Hide, Crash, Show, Crash, Crash},
       {"reload", "reload", "reload", gave_up},
       {RendererVerdict::Reloaded, RendererVerdict::Reloaded, RendererVerdict::Reloaded,
        RendererVerdict::GaveUp}},
      {"a sleeping page whose renderer ends is loaded again and sleeps again after the rest time",
       {Hide, RestTimeOver, Asleep, Crash, RestTimeOver, Asleep, Show},
       {"sleep", "reload", "sleep", "wake"},
       {RendererVerdict::Reloaded}},
      {"a hidden page reloaded before its rest time still sleeps once, after a rest time",
       {Hide, Crash, RestTimeOver, Show},
       {"reload", "sleep", "wake"},
       {RendererVerdict::Reloaded}},
      {"a page reloaded while shown does not sleep",
       {Crash, RestTimeOver},
       {"reload"},
       {RendererVerdict::Reloaded}},
  };
  for (const auto& c : cases) {
    FakeView view;
    std::vector<RendererVerdict> verdicts;
    for (Step step : c.steps) {
      switch (step) {
        case Crash:
          verdicts.push_back(view.rest.renderer_gone());
          break;
        case Hide:
          view.rest.set_visible(false);
          break;
        case Show:
          view.rest.set_visible(true);
          break;
        case RestTimeOver:
          view.fire_all();
          break;
        case Asleep:
          view.rest.slept(true);
          ASSERT_TRUE(view.rest.asleep()) << c.name;
          break;
      }
    }
    EXPECT_EQ(view.calls, c.calls) << c.name;
    EXPECT_EQ(verdicts, c.verdicts) << c.name;
  }
}

TEST(PageRestTest, ARendererThatEndsWhileAsleepDropsWhatWasKept) {
  FakeView view;
  view.hide_and_wait();
  view.rest.slept(true);
  EXPECT_FALSE(view.rest.deliver_now("state_emit", "v2"));
  view.rest.renderer_gone();
  EXPECT_FALSE(view.rest.asleep());
  EXPECT_TRUE(view.rest.deliver_now("state_emit", "v3"));
  view.rest.set_visible(true);
  EXPECT_EQ(view.calls, (Calls{"sleep", "reload"}));
}

TEST(PageRestTest, ATimerThatOutlivesTheRuleDoesNothing) {
  std::function<void()> pending;
  bool slept = false;
  {
    PageRest rest(milliseconds(5),
                  {.after = [&](milliseconds, std::function<void()> w) { pending = w; },
                   .sleep =
                       [&] {
                         slept = true;
                         return SleepStart::Started;
                       },
                   .wake = [] {},
                   .reload = [] {},
                   .give_up = [](const std::string&) {},
                   .deliver = [](const std::string&) {}});
    rest.set_visible(false);
  }
  pending();
  EXPECT_FALSE(slept);
}

TEST(PageRestTest, TheGivingUpNoticeCountsTheEnds) {
  EXPECT_EQ(renderer_failed_notice(4), "HUD page unavailable: the page's renderer ended 4 times");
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
