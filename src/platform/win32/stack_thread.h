// A thread with a stack size of the caller's choosing, which std::thread cannot set.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace tovik::win32 {

/// Runs `work` on a new thread whose stack reserves `stack_bytes`, and waits for it to
/// end. An exception that escapes `work` is dropped at the thread's entry.
/// Error: the system's description of why the thread could not be created.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::function<void()> work);

}  // namespace tovik::win32
