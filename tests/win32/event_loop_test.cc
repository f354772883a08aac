/*
 * Exercises the loop that runs posted work on the thread that made it. Each test creates its own
 * loop on the test thread, posts or calls into it, often from other threads, and then drives it
 * with run, pump_until or bare Win32 message calls. The tests pin down order, the exit code,
 * release of leftover work, time limits and the life of message subscriptions.
 */
#include "platform/win32/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace tovik::win32 {
namespace {

using namespace std::chrono_literals;

// ASSERT macros cannot be used in a function that returns a value, so a failure is recorded here
// and null returned; callers must stop on null themselves.
std::unique_ptr<EventLoop> make_loop() {
  auto loop = EventLoop::create();
  if (!loop) ADD_FAILURE() << loop.error();
  return loop ? std::move(*loop) : nullptr;
}

TEST(EventLoop, WorkFromManyThreadsRunsOnTheLoopThreadInOrderThenQuit) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  const DWORD loop_thread = ::GetCurrentThreadId();
  constexpr int kThreads = 4, kEach = 2000;
  // Work runs on one thread, so these vectors need no lock. Order is checked per poster, since how
  // the four interleave is undefined.
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_thread{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        loop->post([&, t, i] {
          if (::GetCurrentThreadId() != loop_thread) ++off_thread;
          seen[t].push_back(i);
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  // Quit is requested behind 8000 queued pieces (4 x 2000); run must finish them all before it
  // returns 7.
  loop->quit(7);
  EXPECT_EQ(loop->run(), 7);
  EXPECT_EQ(off_thread.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

TEST(EventLoop, PostedWorkNeverRunsInsidePost) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  bool ran = false;
  loop->post([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(loop->pump_until([&] { return ran; }, 5s));
}

TEST(EventLoop, AThrowingPieceOfWorkDoesNotStopTheLoop) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  bool after = false;
  loop->post([] { throw std::runtime_error("boom"); });
  loop->post([&] { after = true; });
  loop->quit(0);
  EXPECT_EQ(loop->run(), 0);
  EXPECT_TRUE(after);
}

TEST(EventLoop, WorkLeftWhenTheLoopEndsIsReleasedNotLeaked) {
  auto owned = std::make_shared<int>(1);
  std::weak_ptr<int> watch = owned;
  {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    loop->quit(0);
    EXPECT_EQ(loop->run(), 0);
    // The closure now holds the last reference, so watch expires only if the closure itself is
    // destroyed by the end of the block.
    loop->post([owned = std::move(owned)] { FAIL() << "ran after the loop ended"; });
  }
  EXPECT_TRUE(watch.expired());
}

TEST(EventLoop, RunsPostedWorkWhileAModalLoopPumps) {
  // A menu or a window drag pumps messages in a loop of the system's; posted work must
  // still run then.
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  bool ran = false;
  std::thread([&] { loop->post([&] { ran = true; }); }).join();
  MSG message{};
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!ran && std::chrono::steady_clock::now() < deadline) {
    // What a modal loop does: GetMessage/DispatchMessage with no knowledge of ours.
    if (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::DispatchMessageW(&message);
    } else {
      ::Sleep(5);
    }
  }
  EXPECT_TRUE(ran);
}

TEST(EventLoop, CallRunsOnTheLoopThreadAndReturnsItsValue) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  const DWORD loop_thread = ::GetCurrentThreadId();
  std::optional<DWORD> answered;
  std::thread caller([&] {
    answered = loop->call<DWORD>([] { return ::GetCurrentThreadId(); });
    loop->quit(0);
  });
  loop->run();
  caller.join();
  EXPECT_EQ(answered, loop_thread);
  EXPECT_EQ(loop->call<int>([] { return 5; }), 5) << "on the loop thread it runs at once";
}

TEST(EventLoop, CallGivesUpWhenTheLoopDoesNotAnswer) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  std::optional<int> answered = 1;
  // The test thread waits in join and never pumps, so the call can only time out. Starting at 1
  // shows that the empty result was really assigned.
  std::thread([&] { answered = loop->call<int>([] { return 2; }, 200ms); }).join();
  EXPECT_EQ(answered, std::nullopt);
}

TEST(EventLoop, MessageHandlersSeeTheirMessagesUntilTheSubscriptionEnds) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  int calls = 0;
  {
    auto subscription =
        loop->on_message(WM_APP + 7, [&](WPARAM w, LPARAM) -> std::optional<LRESULT> {
          ++calls;
          return static_cast<LRESULT>(w * 2);
        });
    // Sending to a window of the same thread calls its procedure directly, so no loop has to run;
    // 21 doubled comes back as 42.
    EXPECT_EQ(::SendMessageW(loop->window(), WM_APP + 7, 21, 0), 42);
  }
  ::SendMessageW(loop->window(), WM_APP + 7, 21, 0);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tovik::win32
