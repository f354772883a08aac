/*
 * Passes work to run_on_thread_with_stack and checks, from values the work stores by reference,
 * that it had finished on another thread with at least the stack asked for, and that an exception
 * thrown in it does not reach the caller.
 */
#include "platform/win32/stack_thread.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>

namespace tovik::win32 {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

TEST(StackThread, RunsTheWorkOnAThreadWithTheStackAskedForAndWaitsForIt) {
  // Well past the 2 MiB a mingw-w64 program's threads reserve by default.
  for (const std::size_t asked : {8 * kMiB, 24 * kMiB}) {
    DWORD worker = 0;
    ULONG_PTR low = 0, high = 0;
    auto ran = run_on_thread_with_stack(asked, [&] {
      worker = ::GetCurrentThreadId();
      ::GetCurrentThreadStackLimits(&low, &high);
    });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_NE(worker, 0u) << "the work had not run when the call returned";
    EXPECT_NE(worker, ::GetCurrentThreadId());
    // The limits span the reserved range, which may be rounded up, so the size asked for is a
    // lower bound.
    EXPECT_GE(high - low, asked);
  }
}

TEST(StackThread, AnExceptionLeavingTheWorkStopsAtTheThreadsEntry) {
  auto ran = run_on_thread_with_stack(kMiB, [] { throw std::runtime_error("lost"); });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tovik::win32
