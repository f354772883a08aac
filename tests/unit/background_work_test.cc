#include "core/base/background_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;

// What each job saw: the thread it ran on and how often it ran.
struct Jobs {
  explicit Jobs(unsigned count) : threads(count), runs(count, 0) {}

  void ran(unsigned index) {
    std::lock_guard lock(mutex);
    threads.at(index) = std::this_thread::get_id();
    ++runs.at(index);
    order.push_back(index);
  }

  std::mutex mutex;
  std::vector<std::thread::id> threads;
  std::vector<int> runs;
  std::vector<unsigned> order;
};

// Jobs that each wait (ten seconds at most) until all of them have started: they only
// all get through when they run at the same time.
class Meeting {
 public:
  explicit Meeting(unsigned count) : left_(count) {}
  bool arrive() {
    std::unique_lock lock(mutex_);
    if (--left_ == 0) everyone_.notify_all();
    return everyone_.wait_for(lock, 10s, [&] { return left_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable everyone_;
  unsigned left_;
};

TEST(SideBySideTest, ConcurrentJobsRunAtOnceEachOnceWithTheCallerAsJobZero) {
  testing::MemoryFileSystem files;
  BackgroundWork background(files, 1);
  const struct {
    const char* name;
    SideBySide side_by_side;
  } runners[] = {{"run_side_by_side", run_side_by_side},
                 {"the owner's", background.side_by_side()}};
  for (const auto& runner : runners) {
    SCOPED_TRACE(runner.name);
    constexpr unsigned kCount = 5;
    Jobs jobs(kCount);
    Meeting meeting(kCount);
    std::vector<char> met(kCount, 0);
    runner.side_by_side(kCount, [&](unsigned index) {
      jobs.ran(index);
      met[index] = meeting.arrive();
    });
    EXPECT_EQ(jobs.runs, std::vector<int>(kCount, 1));
    EXPECT_EQ(met, std::vector<char>(kCount, 1)) << "the jobs did not run side by side";
    EXPECT_EQ(jobs.threads[0], std::this_thread::get_id());
    for (unsigned i = 1; i < kCount; ++i) {
      EXPECT_NE(jobs.threads[i], std::this_thread::get_id()) << "job " << i;
      for (unsigned j = i + 1; j < kCount; ++j) EXPECT_NE(jobs.threads[i], jobs.threads[j]);
    }
  }
}

TEST(SideBySideTest, OneJobRunsOnTheCallerAndNoneRunsNothing) {
  int starts = 0;
  const ThreadStart counting = [&](std::function<void()> body) {
    ++starts;
    return start_thread(std::move(body));
  };
  Jobs one(1);
  run_side_by_side_with(counting, 1, [&](unsigned index) { one.ran(index); });
  EXPECT_EQ(one.runs, std::vector<int>{1});
  EXPECT_EQ(one.threads[0], std::this_thread::get_id());
  bool ran = false;
  run_side_by_side_with(counting, 0, [&](unsigned) { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(starts, 0);
}

// The system runs out of threads after the first helper (the starter refuses, or
// throws as std::thread's allocation would): the jobs left run on the caller, after
// its own, so that work split among them is still all done.
TEST(SideBySideTest, ConcurrentJobsWhoseThreadCannotStartRunOnTheCallerAfterJobZero) {
  const struct {
    const char* name;
    std::function<void()> refuse;
  } refusals[] = {{"refused", nullptr}, {"throws", [] { throw std::bad_alloc(); }}};
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    int starts = 0;
    const ThreadStart one_only =
        [&](std::function<void()> body) -> std::expected<std::thread, std::string> {
      if (++starts > 1) {
        if (refusal.refuse) refusal.refuse();
        return std::unexpected(std::string("Resource temporarily unavailable"));
      }
      return start_thread(std::move(body));
    };
    constexpr unsigned kCount = 4;
    Jobs jobs(kCount);
    run_side_by_side_with(one_only, kCount, [&](unsigned index) { jobs.ran(index); });
    EXPECT_EQ(jobs.runs, std::vector<int>(kCount, 1));
    EXPECT_NE(jobs.threads[1], std::this_thread::get_id());
    std::vector<unsigned> on_caller;
    for (unsigned index : jobs.order) {
      if (jobs.threads[index] == std::this_thread::get_id()) on_caller.push_back(index);
    }
    EXPECT_EQ(on_caller, (std::vector<unsigned>{0, 2, 3}));
  }
}

// A job that throws ends neither its thread nor the others: every job runs, and the
// exception reaches the caller once all have ended.
TEST(SideBySideTest, ConcurrentAJobsExceptionReachesTheCallerOnceEveryJobHasEnded) {
  for (const unsigned thrower : {0u, 2u}) {
    SCOPED_TRACE(::testing::Message() << "job " << thrower << " throws");
    constexpr unsigned kCount = 4;
    Jobs jobs(kCount);
    Meeting meeting(kCount);
    std::atomic<unsigned> finished{0};
    try {
      run_side_by_side(kCount, [&](unsigned index) {
        jobs.ran(index);
        (void)meeting.arrive();
        if (index == thrower) throw std::runtime_error("job " + std::to_string(index));
        ++finished;
      });
      ADD_FAILURE() << "nothing was thrown";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), "job " + std::to_string(thrower));
      EXPECT_EQ(finished, kCount - 1);
      std::lock_guard lock(jobs.mutex);
      EXPECT_EQ(jobs.runs, std::vector<int>(kCount, 1));
    }
  }
}

}  // namespace
}  // namespace tovik
