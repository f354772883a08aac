#include "core/base/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace tovik {
namespace {

using namespace std::chrono_literals;

// A gate the test opens; waits are bounded so a fault fails instead of hanging.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a gate opened earlier lets the caller through at
    // once. The result is false on timeout.
    return cv_.wait_for(lock, 5s, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(TaskPoolTest, ConcurrentWorkRunsOffTheCallingThreadAndInParallel) {
  TaskPool pool(3);
  // No worker waits from the start; they come with the work.
  ASSERT_EQ(pool.thread_count(), 0u);

  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  std::set<std::thread::id> ids;
  std::promise<void> done[3];
  for (auto& d : done) {
    pool.submit([&, promise = &d] {
      std::unique_lock lock(mutex);
      ids.insert(std::this_thread::get_id());
      ++started;
      cv.notify_all();
      // Every task waits for all three to have started: only possible when the
      // pool really runs them at the same time.
      cv.wait_for(lock, 5s, [&] { return started == 3; });
      promise->set_value();
    });
  }
  for (auto& d : done) ASSERT_EQ(d.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pool.thread_count(), 3u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(started, 3);
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

TEST(TaskPoolTest, ConcurrentThrowingWorkDoesNotStopTheWorker) {
  // With a single worker, the second task can run only if that worker outlived the exception.
  TaskPool pool(1);
  pool.submit([] { throw std::runtime_error("boom"); });
  std::promise<int> after;
  pool.submit([&] { after.set_value(7); });
  auto future = after.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), 7);
}

// Opens a gate when the last holder lets it go.
struct OpensWhenLetGo {
  Gate& gate;
  ~OpensWhenLetGo() { gate.open(); }
};

TEST(TaskPoolTest, ConcurrentDestructionWaitsForRunningWorkAndDropsQueuedWork) {
  Gate entered, release, dropped;
  std::atomic<bool> first_finished{false}, second_ran{false};
  std::thread opener;
  {
    TaskPool pool(1);
    pool.submit([&] {
      entered.open();
      release.wait();
      first_finished = true;
    });
    // The queued work holds the only reference: it is let go when the pool drops the
    // work, so the running work ends only once the destruction is under way.
    pool.submit([&, token = std::make_shared<OpensWhenLetGo>(dropped)] { second_ran = true; });
    ASSERT_TRUE(entered.wait());
    opener = std::thread([&] {
      EXPECT_TRUE(dropped.wait());
      release.open();
    });
  }
  opener.join();
  EXPECT_TRUE(first_finished);
  EXPECT_FALSE(second_ran);
}

// Counts the pool's rests; a test waits for the next one.
class Rests {
 public:
  void rest() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  bool wait_for_count(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 5s, [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Waits until the pool runs `n` workers; bounded so that a fault fails.
bool wait_for_threads(const TaskPool& pool, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (pool.thread_count() != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs `n` works at once through `tasks` and returns once all have ended.
void run_together(Executor& tasks, int n) {
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0, ended = 0;
  for (int i = 0; i < n; ++i) {
    tasks.submit([&] {
      std::unique_lock lock(mutex);
      ++started;
      cv.notify_all();
      cv.wait_for(lock, 5s, [&] { return started == n; });
      ++ended;
      cv.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return ended == n; }));
}

// An idle limit of zero is the idle signal: a worker with nothing queued is idle at once.
TEST(TaskPoolTest, ConcurrentIdleWorkersLeaveAndTheLastOneRestsOncePerRestThenLeaves) {
  Rests rests;
  TaskPool pool(3, {.idle_limit = 0ms, .at_rest = [&] { rests.rest(); }});
  Executor& tasks = pool;
  run_together(tasks, 3);
  // The rest is taken by the last worker, once the two others have left; then it
  // leaves too, and the pool at rest holds no thread.
  ASSERT_TRUE(rests.wait_for_count(1));
  ASSERT_TRUE(wait_for_threads(pool, 0));

  // Work after a rest starts a worker again, and the next rest follows it.
  std::promise<void> ran;
  tasks.submit([&] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(rests.wait_for_count(2));
  ASSERT_TRUE(wait_for_threads(pool, 0));
  run_together(tasks, 2);
  ASSERT_TRUE(rests.wait_for_count(3));
  ASSERT_TRUE(wait_for_threads(pool, 0));
  EXPECT_EQ(rests.count(), 3);
}

// Work queued while the last worker takes its rest is run, by that worker or another.
TEST(TaskPoolTest, ConcurrentWorkQueuedDuringTheRestRuns) {
  Gate in_rest, release;
  std::atomic<int> rest_count{0};
  TaskPool pool(1, {.idle_limit = 0ms, .at_rest = [&] {
                      if (++rest_count == 1) {
                        in_rest.open();
                        release.wait();
                      }
                    }});
  pool.submit([] {});
  ASSERT_TRUE(in_rest.wait());
  std::promise<void> ran;
  pool.submit([&] { ran.set_value(); });
  release.open();
  ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(wait_for_threads(pool, 0));
  EXPECT_EQ(rest_count, 2);
}

TEST(TaskPoolTest, ConcurrentAThreadStartsOnlyForWorkNoWorkerWaitsForAndStaysItsIdleLimit) {
  Rests rests;
  TaskPool pool(3, {.idle_limit = 1h, .at_rest = [&] { rests.rest(); }});
  Executor& tasks = pool;
  Gate release;
  std::promise<void> first, second;
  // The first work starts the first worker.
  tasks.submit([&] {
    release.wait();
    first.set_value();
  });
  EXPECT_EQ(pool.thread_count(), 1u);
  tasks.submit([&] {
    release.wait();
    second.set_value();
  });
  EXPECT_EQ(pool.thread_count(), 2u);
  release.open();
  ASSERT_EQ(first.get_future().wait_for(5s), std::future_status::ready);
  ASSERT_EQ(second.get_future().wait_for(5s), std::future_status::ready);
  run_together(tasks, 3);
  EXPECT_EQ(pool.thread_count(), 3u);
  EXPECT_EQ(rests.count(), 0);
}

TEST(TaskPoolTest, ConcurrentMoreWorkThanWorkersWaitsForAFreeOne) {
  TaskPool pool(2, {.idle_limit = 0ms});
  Gate release;
  std::atomic<int> ran{0};
  std::promise<void> all;
  for (int i = 0; i < 5; ++i) {
    pool.submit([&] {
      release.wait();
      if (++ran == 5) all.set_value();
    });
  }
  EXPECT_LE(pool.thread_count(), 2u);
  release.open();
  ASSERT_EQ(all.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ran, 5);
}

}  // namespace
}  // namespace tovik
