/*
 * Checks the text made for a process run that took long: each row gives slow_run_text a command, a
 * duration and an outcome, and expects either the exact text or none at all.
 */
#include "core/base/process_log.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

using namespace std::chrono_literals;

TEST(SlowRunText, NamesTheCallItsTimeAndItsFailure) {
  const ProcessSpec list{.program = "wsl.exe", .args = {"-l", "-q"}};
  const ProcessSpec user{.program = "wsl.exe", .args = {"-d", "Ubuntu", "--", "whoami"}};
  const std::expected<ProcessResult, std::string> ok = ProcessResult{.exit_code = 0};
  const std::expected<ProcessResult, std::string> refused = ProcessResult{.exit_code = 1};
  const std::expected<ProcessResult, std::string> timed_out =
      std::unexpected(std::string("timed out after 10 s and was stopped"));
  struct Case {
    ProcessSpec invocation;
    std::chrono::milliseconds took;
    std::expected<ProcessResult, std::string> result;
    std::optional<std::string> text;
  };
  // Exactly 2000 ms still gives no text, while 2150 ms does and must read 2.1, not 2.2. The exit
  // code 1 of the fourth row adds nothing; an error's text follows after a colon.
  const Case cases[] = {
      {list, 40ms, ok, std::nullopt},
      {list, 2000ms, ok, std::nullopt},
      {list, 2150ms, ok, "wsl.exe -l -q took 2.1 s"},
      {user, 12345ms, refused, "wsl.exe -d Ubuntu -- whoami took 12.3 s"},
      {list, 10004ms, timed_out, "wsl.exe -l -q took 10.0 s: timed out after 10 s and was stopped"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slow_run_text(c.invocation, c.took, c.result), c.text) << c.took.count();
  }
}

}  // namespace
}  // namespace tovik
