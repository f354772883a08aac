// Child processes on POSIX systems: programs are found through PATH and receive
// their arguments as given (no shell is involved).
#pragma once

#include "core/base/services.h"

namespace tovik::posix {

class PosixProcessRunner final : public ProcessRunner {
 public:
  /// Waits at most `invocation.timeout`; a child still running then is killed together
  /// with everything it started, and the run fails.
  std::expected<ProcessResult, std::string> run(const ProcessSpec& invocation) override;
  /// The child is reaped by a background thread, so no zombie is left behind.
  std::expected<void, std::string> start_detached(const ProcessSpec& invocation) override;
  /// Looks through /proc at each process's command name (the kernel keeps its first
  /// 15 bytes). Inside WSL the Windows side's processes are not there to see.
  bool is_running(std::string_view program) override;
};

/// Kills every child that a `run` (of any runner) is waiting for, together with its
/// process group, and makes every later `run` fail: for a program that ends on a
/// termination signal, whose children live in process groups of their own and so
/// would not get the signal. Async-signal-safe. Children started and released are
/// left alone.
void end_running_children() noexcept;

}  // namespace tovik::posix
