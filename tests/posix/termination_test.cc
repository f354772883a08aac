/*
 * Runs a process runner in a child of the test, raises a signal there and checks from outside that
 * the child exits with 128 plus the signal and that the processes it was waiting for are gone.
 * Pids travel through a file, because variables set in the child do not reach the test.
 */
#include "platform/posix/termination.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/posix/process_runner.h"
#include "posix_fixtures.h"

namespace tovik::posix {
namespace {

using namespace std::chrono_literals;
using testing::read_bytes;
using testing::TempDir;

// The state letter follows the last ')' and a space; the search is from the end because the
// command name may itself hold a ')'. A zombie counts as ended, as does an empty read.
bool running(pid_t pid) {
  const std::string stat = read_bytes("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// In a child of the test: a run waits on a shell that waits on its own child; then
// the signal comes. The shell writes both pids first, for the test to look for.
[[noreturn]] void run_then_signal(const std::string& pids, int signal_number) {
  end_on_termination_signals();
  std::thread waiting([pids] {
    PosixProcessRunner runner;
    (void)runner.run({.program = "sh",
                      .args = {"-c", "sleep 60 & echo $$ $! > \"$0\"; wait", pids + ".tmp"},
                      .timeout = 120s});
  });
  waiting.detach();
  // Waits at most about 1000 * 5 ms = 5 s. The space between the pids tells that the shell has
  // started its own child, so the signal then finds both processes in place.
  for (int i = 0; i < 1000 && read_bytes(pids + ".tmp").find(' ') == std::string::npos; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  std::rename((pids + ".tmp").c_str(), pids.c_str());
  ::raise(signal_number);
  std::this_thread::sleep_for(10s);
  std::_Exit(99);  // the signal did not end the process
}

class TerminationTest : public ::testing::TestWithParam<int> {};

TEST_P(TerminationTest, EndsTheChildrenARunWaitsForThenTheProcessWith128PlusTheSignal) {
  const int signal_number = GetParam();
  TempDir dir;
  const std::string pids = dir / "pids";
  EXPECT_EXIT(run_then_signal(pids, signal_number), ::testing::ExitedWithCode(128 + signal_number),
              "");
  std::ifstream in(pids);
  pid_t shell = 0, sleeper = 0;
  ASSERT_TRUE(in >> shell >> sleeper) << "the child never started its run";
  for (pid_t pid : {shell, sleeper}) {
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      gone = !running(pid);
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << pid << " outlived the program";
    // Keeps a survivor from sleeping on after the test.
    if (!gone) ::kill(pid, SIGKILL);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                           return info.param == SIGTERM ? "SIGTERM" : "SIGINT";
                         });

TEST(EndRunningChildren, LaterRunsFailInsteadOfStartingChildren) {
  // Runs in a child because the refusal outlasts the call and would reach later tests in the same
  // process.
  EXPECT_EXIT(
      {
        end_running_children();
        PosixProcessRunner runner;
        auto run = runner.run({.program = "true"});
        std::_Exit(!run && run.error() == "the program is ending" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovik::posix
