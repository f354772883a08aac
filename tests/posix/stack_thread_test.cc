/*
 * Checks that work runs on a second thread with at least the requested stack while the caller
 * waits for it, that an exception thrown there does not escape, and that a failed start reports
 * the system's text without running the work.
 */
#include "platform/posix/stack_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <thread>

namespace tovik::posix {
namespace {

std::size_t own_stack_size() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

TEST(StackThreadTest, RunsTheWorkOnAnotherThreadWithTheRequestedStackAndWaits) {
  constexpr std::size_t kBytes = 8 * 1024 * 1024;
  std::thread::id ran_on;
  std::size_t stack = 0;
  auto done = run_on_thread_with_stack(kBytes, [&] {
    ran_on = std::this_thread::get_id();
    stack = own_stack_size();
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // The system may round the stack up, so only the lower bound is fixed.
  EXPECT_GE(stack, kBytes);
}

TEST(StackThreadTest, AnExceptionStaysInsideTheThread) {
  EXPECT_TRUE(run_on_thread_with_stack(1024 * 1024, [] { throw std::runtime_error("boom"); }));
}

TEST(StackThreadTest, AStackTooSmallForTheSystemIsTheSystemsError) {
  bool ran = false;
  auto done = run_on_thread_with_stack(1, [&] { ran = true; });
  ASSERT_FALSE(done);
  // One byte is below the smallest stack pthreads accept, hence EINVAL.
  EXPECT_EQ(done.error(), "Invalid argument");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tovik::posix
