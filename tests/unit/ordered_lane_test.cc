/*
 * Exercises OrderedLane with plain queues in place of an event loop and a worker pool, so each
 * test decides when a background step runs and when its result gets back. A handler given to
 * in_order() runs at once on a free lane and otherwise waits its turn. hand_off() puts a step in
 * the submitted queue; running it puts its continuation in the posted queue, so run_steps() has to
 * come before run_posted(). The tests compare the list of finished work to see the order.
 */
#include "core/base/ordered_lane.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"

namespace tovik {
namespace {

using Texts = std::vector<std::string>;

// The test's thread is the event loop; steps wait in a queue until the test runs
// them, on a thread of their own as a worker would.
struct Loop {
  std::deque<OrderedLane::Work> posted, submitted;
  std::vector<std::thread::id> step_threads;
  Texts done;
  // The first function posts to the loop, the second submits to a worker. Both capture this, so a
  // Loop must not be copied or moved once it exists.
  OrderedLane lane{[this](OrderedLane::Work w) { posted.push_back(std::move(w)); },
                   [this](OrderedLane::Work w) { submitted.push_back(std::move(w)); }};

  void run_steps() {
    while (!submitted.empty()) {
      // Taken off the queue before it runs, here and in run_posted(), because running work may add
      // more to the queues; the loop then picks that up too.
      auto step = std::move(submitted.front());
      submitted.pop_front();
      std::thread worker(std::move(step));
      // Read before join(), after which the thread object no longer has an id.
      step_threads.push_back(worker.get_id());
      worker.join();
    }
  }
  void run_posted() {
    while (!posted.empty()) {
      auto work = std::move(posted.front());
      posted.pop_front();
      work();
    }
  }
  OrderedLane::Work note(std::string text) {
    return [this, text] { done.push_back(text); };
  }
  // slow("settings") ends as "settings read" in done. The step owns a copy of the name, as it runs
  // later and on another thread.
  void slow(std::string name) {
    lane.hand_off<std::string>([name] { return name + " read"; },
                               [this](std::string read) { done.push_back(read); });
  }
};

TEST(OrderedLane, HandlersRunAtOnceWhileNothingIsAway) {
  Loop loop;
  loop.lane.in_order(loop.note("a"));
  loop.lane.in_order(loop.note("b"));
  // Neither queue was run, so both handlers must have run inside in_order() itself.
  EXPECT_EQ(loop.done, (Texts{"a", "b"}));
  EXPECT_FALSE(loop.lane.busy());
}

TEST(OrderedLane, LaterHandlersWaitForAHandedOffStepAndRunInArrivalOrder) {
  Loop loop;
  loop.lane.in_order([&] {
    loop.done.push_back("reload");
    // Handing off from inside a running handler makes the lane busy from here on, so "press" and
    // "tray" have to wait.
    loop.slow("settings");
  });
  loop.lane.in_order(loop.note("press"));
  loop.lane.in_order(loop.note("tray"));
  EXPECT_EQ(loop.done, Texts{"reload"}) << "nothing runs while the step is away";
  EXPECT_TRUE(loop.lane.busy());

  loop.run_steps();
  EXPECT_EQ(loop.done, Texts{"reload"}) << "the step's result waits for the loop";
  loop.run_posted();
  EXPECT_EQ(loop.done, (Texts{"reload", "settings read", "press", "tray"}));
  EXPECT_FALSE(loop.lane.busy());
  ASSERT_EQ(loop.step_threads.size(), 1u);
  EXPECT_NE(loop.step_threads[0], std::this_thread::get_id());
}

TEST(OrderedLane, AContinuationMayHandOffAgainAndTheLaneStaysHeld) {
  Loop loop;
  loop.lane.hand_off<int>([] { return 1; },
                          [&](int n) {
                            loop.done.push_back("first " + std::to_string(n));
                            loop.slow("second");
                          });
  loop.lane.in_order(loop.note("after both"));
  loop.run_steps();
  loop.run_posted();
  // The first continuation has handed off again before it returned. Had the lane been freed
  // between the two steps, "after both" would already be in the list.
  EXPECT_EQ(loop.done, Texts{"first 1"});
  loop.run_steps();
  loop.run_posted();
  EXPECT_EQ(loop.done, (Texts{"first 1", "second read", "after both"}));
}

// The start-up holds the lane: nothing runs, not even with nothing away, until it
// lets go from inside its last step; a hold outlives the steps handed off meanwhile.
TEST(OrderedLane, AHeldLaneRunsNothingUntilReleasedAndThenAllInArrivalOrder) {
  Loop loop;
  loop.lane.hold();
  loop.lane.in_order(loop.note("page command"));
  loop.lane.in_order(loop.note("close"));
  EXPECT_EQ(loop.done, Texts{});
  // Busy because of the hold alone: no step has been handed off yet.
  EXPECT_TRUE(loop.lane.busy());

  loop.lane.hand_off<std::string>([] { return std::string("settings read"); },
                                  [&](std::string read) {
                                    loop.done.push_back(read);
                                    // Lifts the hold while this continuation is still running; the
                                    // two waiting handlers run once it has returned, within the
                                    // same run_posted().
                                    loop.lane.release();
                                    EXPECT_EQ(loop.done, Texts{"settings read"})
                                        << "the waiting handlers follow this step, not inside it";
                                  });
  loop.run_steps();
  loop.run_posted();
  EXPECT_EQ(loop.done, (Texts{"settings read", "page command", "close"}));
  EXPECT_FALSE(loop.lane.busy());
  loop.lane.in_order(loop.note("later"));
  EXPECT_EQ(loop.done.back(), "later");
}

TEST(OrderedLane, AStepThatComesBackWhileTheLaneIsHeldLeavesTheHandlersWaiting) {
  Loop loop;
  loop.lane.hold();
  loop.slow("settings");
  loop.lane.in_order(loop.note("press"));
  loop.run_steps();
  loop.run_posted();
  EXPECT_EQ(loop.done, Texts{"settings read"}) << "a continuation is not a handler: it runs";
  EXPECT_TRUE(loop.lane.busy());
  // No step is away now, so release() itself runs the waiting handler; no run_posted() follows it.
  loop.lane.release();
  EXPECT_EQ(loop.done, (Texts{"settings read", "press"}));
}

TEST(OrderedLane, AFailingStepOrHandlerIsLoggedAndTheLaneGoesOn) {
  test::LogCapture log;
  Loop loop;
  bool continued = false;
  loop.lane.hand_off<int>([]() -> int { throw std::runtime_error("wsl.exe"); },
                          [&](int) { continued = true; });
  // Queued behind the failing step, so it throws only when the lane gets to it. The log must
  // therefore show the step's failure first and the handler's second, and "next" still runs after
  // both.
  loop.lane.in_order([] { throw std::runtime_error("handler"); });
  loop.lane.in_order(loop.note("next"));
  loop.run_steps();
  loop.run_posted();
  EXPECT_FALSE(continued) << "there is no result to continue with";
  EXPECT_EQ(loop.done, Texts{"next"});
  EXPECT_FALSE(loop.lane.busy());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("ERROR a background step failed"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("ERROR an event handler failed"), std::string::npos) << lines[1];
}

TEST(OrderedLane, AResultThatComesBackAfterTheLaneIsGoneIsDropped) {
  std::deque<OrderedLane::Work> posted, submitted;
  bool continued = false;
  {
    OrderedLane lane([&](OrderedLane::Work w) { posted.push_back(std::move(w)); },
                     [&](OrderedLane::Work w) { submitted.push_back(std::move(w)); });
    // The step is still in the queue when the block ends and the lane is destroyed.
    lane.hand_off<int>([] { return 1; }, [&](int) { continued = true; });
  }
  // Both queues are declared outside the block, so the work left in them outlives the lane.
  // Running it must neither need the lane nor reach the continuation.
  for (auto& step : submitted) step();
  for (auto& work : posted) work();
  EXPECT_FALSE(continued);
}

}  // namespace
}  // namespace tovik
