/*
 * Times runs made through a `ProcessRunner` and passes their results on unchanged, logging the
 * command line when the wait was long. `successful_output` goes through `run_and_log_if_slow`,
 * which logs only if `slow_run_text` returns a text.
 */
#include "base/process_log.h"

#include <fmt/format.h>

#include "base/logging.h"

namespace tovik {

std::optional<std::string> slow_run_text(const ProcessSpec& invocation,
                                         std::chrono::steady_clock::duration took,
                                         const std::expected<ProcessResult, std::string>& result) {
  if (took <= kSlowRun) return std::nullopt;
  std::string text = invocation.program;
  for (const std::string& arg : invocation.args) text += " " + arg;
  // Cut to tenths, not rounded: 2460 ms gives 24, shown as "2.4 s", and 2001 ms is logged as "2.0
  // s".
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 100;
  text += fmt::format(" took {}.{} s", tenths / 10, tenths % 10);
  if (!result) text += ": " + result.error();
  return text;
}

std::expected<ProcessResult, std::string> run_and_log_if_slow(
    ProcessRunner& runner, const ProcessSpec& invocation,
    std::optional<std::uint64_t> operation_id) {
  // The steady clock keeps the measured time right when the wall clock is changed during the run.
  const auto start = std::chrono::steady_clock::now();
  auto result = runner.run(invocation);
  if (auto text = slow_run_text(invocation, std::chrono::steady_clock::now() - start, result)) {
    log_debug("process.slow", operation_id, *text);
  }
  return result;
}

std::expected<std::string, std::string> successful_output(ProcessRunner& runner,
                                                          std::string program,
                                                          std::vector<std::string> args,
                                                          std::chrono::milliseconds timeout) {
  // Copied because `program` is moved into the spec below, while the error texts still need the
  // name.
  const std::string name = program;
  auto result = run_and_log_if_slow(runner, {.program = std::move(program),
                                             .args = std::move(args),
                                             .console = Console::Hidden,
                                             .timeout = timeout});
  if (!result) return std::unexpected(name + " could not be run: " + result.error());
  // Also catches a child ended by a signal, whose exit code is -1.
  if (result->exit_code != 0) {
    return std::unexpected(name + " ended with exit code " + std::to_string(result->exit_code));
  }
  return std::move(result->stdout_bytes);
}

}  // namespace tovik
