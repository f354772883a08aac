// Child processes on Windows: CreateProcessW with a command line that hands each
// argument over as one argv element, the program found without the current folder.
#pragma once

#include "core/base/services.h"

namespace tovik::win32 {

class Win32ProcessRunner final : public ProcessRunner {
 public:
  /// Standard output and standard error are read through pipes of their own while the
  /// child runs, neither waiting for the other; standard input is the NUL device. The child and
  /// everything it starts run in a job object, so when `invocation.timeout` passes all of them are
  /// ended and the run fails.
  std::expected<ProcessResult, std::string> run(const ProcessSpec& invocation) override;
  /// Nothing is redirected or inherited; the handles are closed at once.
  std::expected<void, std::string> start_detached(const ProcessSpec& invocation) override;
  /// Through a snapshot of the system's processes (Toolhelp).
  bool is_running(std::string_view program) override;
};

}  // namespace tovik::win32
