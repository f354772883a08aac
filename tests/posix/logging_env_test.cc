// The log sink's first set-up reads the process environment: checked in a process
// of its own, where the sink was never installed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/base/logging.h"

namespace tovik::posix {
namespace {

TEST(LoggingDeathTest, FirstInitReadsTheEnvironmentAndEarlierEventsAreDropped) {
  // The threadsafe style runs the test program anew for the child instead of only forking, so the
  // sink there has not been set up by an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = ::testing::TempDir() + "tovik_fresh_process.log";
  const auto child = [&path] {
    if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::_Exit(2);
    ::setenv("TOVIK_LOG", "Error", 1);
    ::setenv("NO_COLOR", "1", 1);
    // Three events, one survivor: this one comes before init_logging, the next is below the Error
    // level, and the last passes both.
    log_error("before.init", std::nullopt, "dropped");
    init_logging();
    log_info("after.init", std::nullopt, "filtered");
    log_error("after.init", 4, "kept");
    // Closing flushes the buffered output, which has to be in the file before it is read back.
    std::fclose(stdout);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // regex_match must cover the whole text, so a second logged line fails too.
    static const std::regex kExpected(
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z ERROR kept "
        "family=\"after\\.init\" operation_id=4\n");
    if (!std::regex_match(text.str(), kExpected)) {
      // Goes to standard error, which the death test shows when the exit code is wrong.
      std::fprintf(stderr, "unexpected output: [%s]", text.str().c_str());
      std::_Exit(1);
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(LoggingDeathTest, TheStandardErrorSinkLeavesStandardOutputToTheResult) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string out_path = ::testing::TempDir() + "tovik_sink_stdout.txt";
  const std::string err_path = ::testing::TempDir() + "tovik_sink_stderr.txt";
  const auto child = [&] {
    if (std::freopen(out_path.c_str(), "w", stdout) == nullptr) std::_Exit(2);
    if (std::freopen(err_path.c_str(), "w", stderr) == nullptr) std::_Exit(2);
    ::unsetenv("TOVIK_LOG");
    ::setenv("NO_COLOR", "1", 1);
    init_logging(LogStream::StandardError);
    // With TOVIK_LOG unset, an Info event has to get through.
    log_info("save.done", std::nullopt, "saved file /home/a/x.png");
    std::fputs("/home/a/x.png\n", stdout);
    std::fclose(stdout);
    std::fclose(stderr);
    auto slurp = [](const std::string& path) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    };
    // INFO is padded to the width of ERROR, hence two spaces; a missing operation id is written as
    // 0.
    static const std::regex kLogged(
        "\\S+Z  INFO saved file /home/a/x\\.png family=\"save\\.done\" operation_id=0\n");
    const bool ok =
        slurp(out_path) == "/home/a/x.png\n" && std::regex_match(slurp(err_path), kLogged);
    // Both streams are closed by now, so the exit code alone carries the verdict.
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovik::posix
