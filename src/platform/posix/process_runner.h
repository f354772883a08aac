// Child processes on POSIX systems: programs are found through PATH and receive
// their arguments as given (no shell is involved).
#pragma once

#include "core/services.h"

namespace tovik::posix {

class PosixProcessRunner final : public ProcessRunner {
 public:
  /// Waits at most `invocation.timeout`; a child still running then is killed together
  /// with everything it started, and the run fails.
  std::expected<ProcessResult, std::string> run(const ProcessSpec& invocation) override;
  /// The child is reaped by a background thread, so no zombie is left behind.
  std::expected<void, std::string> start_detached(const ProcessSpec& invocation) override;
};

}  // namespace tovik::posix
