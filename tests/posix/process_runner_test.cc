#include "platform/posix/process_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include "posix_fixtures.h"

namespace tovik::posix {
namespace {

using namespace std::chrono_literals;
using testing::read_bytes;
using testing::TempDir;

// Splits at each NUL and keeps empty parts. Bytes after the last NUL are dropped, so every part
// needs its terminator: a, NUL, b gives only a.
std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') parts.push_back(bytes.substr(start, i - start)), start = i + 1;
  }
  return parts;
}

// Polls up to 500 times with 10 ms pauses, so a condition that never holds costs about five
// seconds.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Looks through /proc for a child of this process that has ended but was not waited for. The
// program name stands in parentheses and may itself contain spaces or a closing one, so parsing
// starts after the last: 12 (a) b) Z 7 yields state Z and parent 7. Entries that are not processes
// have no such text and are skipped.
bool has_zombie_child() {
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = read_bytes(entry.path().string() + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state, parent;
    fields >> state >> parent;
    if (state == "Z" && parent == self) return true;
  }
  return false;
}

// Whether a process other than a zombie is in process group `group`: a zombie does no
// more work, and who reaps it is up to the system, not the runner.
bool group_has_live_process(const std::string& group) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = read_bytes(entry.path().string() + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state, parent, pgrp;
    fields >> state >> parent >> pgrp;
    if (pgrp == group && state != "Z") return true;
  }
  return false;
}

TEST(PosixProcessRunner, EveryArgumentArrivesWhole) {
  const std::vector<std::string> args = {"a b", "\"quoted\"", "$(touch pwned)", "a;b",
                                         "",    "*",          "back\\slash",    "new\nline",
                                         "'",   "-d",         "é日本",          "`id`"};
  TempDir dir;
  testing::ScopedEnv env;
  PosixProcessRunner runner;
  // printf repeats its format until the arguments run out, so each one comes back followed by a
  // NUL, even the empty one.
  std::vector<std::string> printf_args = {"%s\\0"};
  printf_args.insert(printf_args.end(), args.begin(), args.end());
  auto result = runner.run({.program = "printf", .args = printf_args});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(split_nul(result->stdout_bytes), args);
  // A shell in between would have run the substitution and left this file in the working
  // directory.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(PosixProcessRunner, OutputStandardErrorAndExitCodeComeApart) {
  struct Case {
    const char* name;
    std::string script;
    std::string out;
    std::string err;
    int exit_code;
  };
  const std::string zeros(1000000, '\0');
  const std::vector<Case> cases = {
      {"output and code", "printf 'out\\n'; echo err >&2; exit 3", "out\n", "err\n", 3},
      {"binary output", "printf 'a\\000b'", std::string("a\0b", 3), "", 0},
      {"UTF-16LE on standard error stays raw", "printf 'W\\000S\\000L\\000' >&2; exit 1", "",
       std::string("W\0S\0L\0", 6), 1},
      {"much standard error does not block", "head -c 1000000 /dev/zero >&2; echo done", "done\n",
       zeros, 0},
      {"both pipes full at once do not block",
       "head -c 1000000 /dev/zero >&2 & head -c 1000000 /dev/zero; wait", zeros, zeros, 0},
      {"killed by a signal", "echo gone >&2; kill -9 $$", "", "gone\n", -1},
  };
  PosixProcessRunner runner;
  for (const auto& c : cases) {
    auto result = runner.run({.program = "sh", .args = {"-c", c.script}});
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(result->stdout_bytes, c.out) << c.name;
    EXPECT_EQ(result->stderr_bytes, c.err) << c.name;
    EXPECT_EQ(result->exit_code, c.exit_code) << c.name;
  }
}

TEST(PosixProcessRunner, LargeOutputIsCollectedWhole) {
  PosixProcessRunner runner;
  auto result = runner.run({.program = "head", .args = {"-c", "3000000", "/dev/urandom"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_bytes.size(), 3000000u);
}

TEST(PosixProcessRunner, MissingProgramGivesTheSystemDescription) {
  PosixProcessRunner runner;
  // The first name is searched for on PATH, the second is used as a path; both must give the same
  // text.
  for (const char* program : {"tovik-no-such-program", "/nonexistent/dir/prog"}) {
    auto run = runner.run({.program = program});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "No such file or directory");
    auto started = runner.start_detached({.program = program});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No such file or directory");
  }
}

TEST(PosixProcessRunner, TimeoutKillsTheChildAndWhatItStarted) {
  TempDir dir;
  PosixProcessRunner runner;
  const std::string marker = dir / "marker";
  const std::string group_file = dir / "group";
  // The child leads a group of its own: it writes its number, starts a job that would touch
  // the marker a second later, and waits far longer than the timeout.
  auto result = runner.run({.program = "sh",
                            .args = {"-c", "echo $$ > '" + group_file + "'; (sleep 1; touch '" +
                                               marker + "') & sleep 30"},
                            .timeout = 200ms});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "timed out after 200 ms and was stopped");
  std::string group = read_bytes(group_file);
  while (!group.empty() && std::isspace(static_cast<unsigned char>(group.back()))) {
    group.pop_back();
  }
  ASSERT_FALSE(group.empty());
  EXPECT_TRUE(eventually([&] { return !group_has_live_process(group); }))
      << "a process of group " << group << " outlived the timeout";
  // Once nothing of the group lives, nothing can touch the marker any more.
  EXPECT_FALSE(std::filesystem::exists(marker));
  if (group_has_live_process(group)) ::kill(-std::stoi(group), SIGKILL);  // a fault's leftovers
  EXPECT_FALSE(has_zombie_child());
}

TEST(PosixProcessRunner, ChildEndingBeforeItsBackgroundJobIsNotWaitedFor) {
  PosixProcessRunner runner;
  const auto start = std::chrono::steady_clock::now();
  auto result = runner.run({.program = "sh", .args = {"-c", "sleep 5 & echo hi"}, .timeout = 20s});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_bytes, "hi\n");
  // The background sleep inherits standard output and holds the pipe open for five seconds, so
  // waiting for the end of the pipe would exceed this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(PosixProcessRunner, DetachedStartReturnsAtOnceAndLeavesNoZombie) {
  TempDir dir;
  PosixProcessRunner runner;
  const std::string marker = dir / "marker";
  // The argument after the script becomes $0, so the path needs no quoting inside the script.
  ASSERT_TRUE(runner.start_detached({.program = "sh", .args = {"-c", "touch \"$0\"", marker}}));
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
  EXPECT_TRUE(eventually([] { return !has_zombie_child(); }));
}

// A program is known by its file name in any letter case, a long one by the part of it
// the kernel keeps, and only while it runs.
TEST(PosixProcessRunner, IsRunningSeesAProgramByItsFileNameWhileItRuns) {
  TempDir dir;
  PosixProcessRunner runner;
  // Names of this process's own, so that a program of the same name that something else
  // runs on the machine (the Wine suite's stand-in redirector) is never the one seen.
  const std::string own = std::to_string(getpid());
  for (const std::string& name : {"m" + own + ".exe", "a-long-" + own + "-program-name.exe"}) {
    const std::string program = dir / name;
    std::filesystem::copy_file("/bin/sleep", program);
    ASSERT_FALSE(runner.is_running(name));
    ASSERT_TRUE(runner.start_detached({.program = program, .args = {"1"}}));
    EXPECT_TRUE(eventually([&] { return runner.is_running(name); })) << name;
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(runner.is_running(upper)) << upper;
    EXPECT_FALSE(runner.is_running(name.substr(0, 5)));
    // A longer name is told apart only within the part the kernel keeps.
    if (name.size() < 15) {
      EXPECT_FALSE(runner.is_running(name + "x"));
    }
    EXPECT_TRUE(eventually([&] { return !runner.is_running(name); })) << name << " ended";
  }
}

TEST(PosixProcessRunner, FakeWslRunsShellLinesAndExecArgumentsInsideItsRoot) {
  TempDir root;
  testing::FakeWsl fake({{"FAKE_WSL_ROOT", root.path()}});
  PosixProcessRunner runner;
  auto shell = runner.run(
      {.program = "wsl.exe", .args = {"-d", "Ubuntu", "--", "mkdir", "-p", "/home/a/x y"}});
  ASSERT_TRUE(shell && shell->exit_code == 0);
  // The shell splits the joined line, as the real one does.
  EXPECT_TRUE(std::filesystem::is_directory(root / "home/a/x"));
  EXPECT_TRUE(std::filesystem::is_directory(root / "y"));
  // With --exec no shell reads the arguments, so the space, the semicolon and the substitution all
  // stay in one folder name.
  auto exec = runner.run({.program = "wsl.exe",
                          .args = {"-d", "Ubuntu", "--exec", "mkdir", "-p", "/home/b/x y;$(z)"}});
  ASSERT_TRUE(exec && exec->exit_code == 0);
  EXPECT_TRUE(std::filesystem::is_directory(root / "home/b/x y;$(z)"));
}

}  // namespace
}  // namespace tovik::posix
