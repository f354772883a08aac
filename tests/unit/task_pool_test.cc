/*
 * Checks that the pool runs tasks in parallel on its own threads, survives a task that throws, and
 * on destruction finishes running work but drops what is queued. Promises, condition variables and
 * gates order the threads, so the results do not hang on lucky timing.
 */
#include "core/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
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
  ASSERT_EQ(pool.thread_count(), 3u);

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
  // Promises are set under this mutex, so getting it means every task has let go of it before the
  // locals are destroyed.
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

TEST(TaskPoolTest, ConcurrentDestructionWaitsForRunningWorkAndDropsQueuedWork) {
  Gate entered, release;
  std::atomic<bool> first_finished{false}, second_ran{false};
  std::thread opener;
  {
    TaskPool pool(1);
    pool.submit([&] {
      entered.open();
      release.wait();
      first_finished = true;
    });
    pool.submit([&] { second_ran = true; });
    // Without this wait the first task might still be queued at destruction and be dropped too.
    ASSERT_TRUE(entered.wait());
    // Opens the gate from outside while this thread is blocked in the pool's destructor.
    opener = std::thread([&] {
      std::this_thread::sleep_for(50ms);
      release.open();
    });
  }
  opener.join();
  EXPECT_TRUE(first_finished);
  EXPECT_FALSE(second_ran);
}

}  // namespace
}  // namespace tovik
