// Running a program the product waits on, with a DEBUG line when the wait was long:
// a WSL service that is stuck (after the machine slept, say) makes wsl.exe hang,
// and that line is how a slow capture or start-up is traced back to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/services.h"

namespace tovik {

/// A run that takes longer than this gets a DEBUG line.
inline constexpr std::chrono::milliseconds kSlowRun = std::chrono::seconds(2);

/// "wsl.exe -l -q took 2.4 s", with ": <error>" when the run failed (a time-out, say);
/// nothing when the run took `kSlowRun` or less.
std::optional<std::string> slow_run_text(const ProcessSpec& invocation,
                                         std::chrono::steady_clock::duration took,
                                         const std::expected<ProcessResult, std::string>& result);

/// `runner.run(invocation)`, timed; a slow run is logged as `slow_run_text` says.
std::expected<ProcessResult, std::string> run_and_log_if_slow(
    ProcessRunner& runner, const ProcessSpec& invocation,
    std::optional<std::uint64_t> operation_id = std::nullopt);

/// Standard output of a hidden program that started and ended with exit code 0 (run
/// as `run_and_log_if_slow` does). Errors: "<program> could not be run: <error>" (a
/// failure to start, a time-out), "<program> ended with exit code N".
std::expected<std::string, std::string> successful_output(ProcessRunner& runner,
                                                          std::string program,
                                                          std::vector<std::string> args,
                                                          std::chrono::milliseconds timeout);

}  // namespace tovik
