/*
 * Runs Win32ProcessRunner against real child processes and checks what comes back: exit code, both
 * output streams, error text and what is still running afterwards. Most tests build a spec with
 * probe(), whose first argument picks the child's behaviour, and compare the result with what that
 * behaviour is known to write. Tests about ending processes learn the ids from a file the child
 * writes, since the runner's result does not carry them. Those about finding programs place copies
 * of the probe in temporary folders and change the current folder or PATH around the run.
 */
#include "platform/win32/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>
#include <thread>

#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"
#include "wine_support.h"

namespace tovik::win32 {
namespace {

using namespace std::chrono_literals;
using testing::beside_tests;
using testing::ScopedEnv;
using testing::TempFolder;

// Every part must end in a NUL: bytes after the last one are dropped. Empty parts are kept, so
// "a", NUL, NUL gives {"a", ""}, which lets the tests see empty arguments arrive.
std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = bytes.find('\0'); at != std::string::npos; at = bytes.find('\0', start)) {
    parts.push_back(bytes.substr(start, at - start));
    start = at + 1;
  }
  return parts;
}

// The default limit of 30 s turns a child that hangs into a failed run instead of a stuck test
// program. Tests that move many megabytes pass a longer one.
ProcessSpec probe(std::vector<std::string> args,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return {.program = "probe_child.exe", .args = std::move(args), .timeout = timeout};
}

// A process id that cannot be opened counts as ended, and so does 0, so callers must first make
// sure that they read real ids. The wait of up to 5 s gives a process that was just terminated
// time to go away.
bool process_ended(DWORD pid) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return true;
  const bool ended = ::WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// Clean-up for a failed test: the probes sleep for ten minutes and would otherwise outlive it.
// When the process has already gone there is nothing to open and nothing happens.
void end_process(DWORD pid) {
  if (const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
    ::TerminateProcess(process, 1);
    ::CloseHandle(process);
  }
}

// Each list goes through a real C runtime's argv parsing (the probe's wmain) and back.
TEST(ProcessRunner, EachArgumentArrivesAsOneArgvElement) {
  const std::vector<std::vector<std::string>> cases = {
      {"plain", "", "two words", "", "tab\tinside"},
      {R"(say "hi")", R"(")", R"("")", R"(a"b"c)", R"(" leading)", R"(trailing ")"},
      {R"(C:\dir\)", R"(C:\with space\)", R"(C:\two\\)", R"(\\wsl$\Ubuntu\home\me)", R"(\)",
       R"(\\)"},
      {R"(back\"quote)", R"(back\\"quote)", R"(\")", R"(\\")", R"(x\\\"y)"},
      {"Grüße", "日本語 テキスト", "emoji 😀", "ünï\\"},
      {"a&b", "a|b", "<in>", "%PATH%", "^caret", "bang!", "(paren)", "a,b;c=d"},
      {"line\nbreak", "  spaces around  ", "-d", "--", "/C"},
  };
  Win32ProcessRunner runner;
  for (const auto& args : cases) {
    // The mode word goes in front because the probe echoes its arguments from the third argv
    // element on; the output is therefore compared with args alone.
    std::vector<std::string> with_mode = {"argv"};
    with_mode.insert(with_mode.end(), args.begin(), args.end());
    auto result = runner.run(probe(with_mode));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(split_nul(result->stdout_bytes), args);
  }
}

TEST(ProcessRunner, ReportsTheExitCode) {
  Win32ProcessRunner runner;
  // Windows exit codes have 32 bits, so 70000 must not be cut to 8 or 16 bits as it would be
  // elsewhere.
  for (const int code : {0, 1, 42, 255, 70000}) {
    auto result = runner.run(probe({"exit", std::to_string(code)}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, code);
  }
}

TEST(ProcessRunner, ReadsLargeOutputWhileTheChildRuns) {
  // Far more than a pipe holds: a runner that read only after the child's end would hang.
  constexpr std::size_t kSize = 24 * 1024 * 1024 + 17;
  Win32ProcessRunner runner;
  auto result = runner.run(probe({"flood", std::to_string(kSize)}, 60s));
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->stdout_bytes.size(), kSize);
  // About 6100 samples stand for the 24 MB. The step is no multiple of 251, so the samples fall on
  // different places of the pattern (byte 4093 must be 77) and lost or shifted blocks show up.
  for (std::size_t i = 0; i < kSize; i += 4093) {
    ASSERT_EQ(static_cast<unsigned char>(result->stdout_bytes[i]), i % 251) << "at " << i;
  }
}

// Samples size bytes starting at from and expects the pattern to begin anew there. The index is
// not checked, so callers assert the length of bytes first.
bool is_pattern(const std::string& bytes, std::size_t from, std::size_t size) {
  for (std::size_t i = 0; i < size; i += 4093) {
    if (static_cast<unsigned char>(bytes[from + i]) != i % 251) return false;
  }
  return true;
}

TEST(ProcessRunner, CollectsStandardErrorApartFromStandardOutput) {
  constexpr std::size_t kSize = 8 * 1024 * 1024 + 5;
  Win32ProcessRunner runner;
  // The child writes "done" only after all of its standard error has been taken, so this run
  // completes only if that stream is drained while the child is alive.
  auto result = runner.run(probe({"stderr", std::to_string(kSize)}, 60s));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_bytes, "done");
  ASSERT_EQ(result->stderr_bytes.size(), kSize);
  EXPECT_TRUE(is_pattern(result->stderr_bytes, 0, kSize));
}

// Each stream fills its pipe while the other is silent: a runner that read one stream
// to its end before the other would never see this child end.
TEST(ProcessRunner, NeitherStreamBlocksTheOther) {
  constexpr std::size_t kSize = 3 * 1024 * 1024 + 11;
  Win32ProcessRunner runner;
  auto result = runner.run(probe({"both", std::to_string(kSize)}, 60s));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 0);
  ASSERT_EQ(result->stdout_bytes.size(), kSize);
  EXPECT_TRUE(is_pattern(result->stdout_bytes, 0, kSize));
  // The three extra bytes are the "end" the probe writes to standard error after standard output,
  // so the reader of standard error must still be collecting by then.
  ASSERT_EQ(result->stderr_bytes.size(), kSize + 3);
  EXPECT_TRUE(is_pattern(result->stderr_bytes, 0, kSize));
  EXPECT_EQ(result->stderr_bytes.substr(kSize), "end");
}

TEST(ProcessRunner, TimeOutEndsTheChildAndWhatItStarted) {
  TempFolder folder;
  const std::wstring pids = folder / L"pids.txt";
  Win32ProcessRunner runner;
  const auto start = std::chrono::steady_clock::now();
  // The 1500 ms must be enough for the probe to start its grandchild and write both ids; after
  // that both only sleep.
  auto result = runner.run(probe({"tree", narrow_lossy(pids)}, 1500ms));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "timed out after 1500 ms and was stopped");
  // The lower bound leaves 100 ms for timer differences. The upper one is far below the probes'
  // ten minutes of sleep, so only the runner can have ended the run.
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 15s);

  std::istringstream recorded(testing::read_whole(pids).value_or(""));
  DWORD child = 0, grandchild = 0;
  // Without this check a missing file would leave both ids at 0, and process_ended(0) is true.
  ASSERT_TRUE(recorded >> child >> grandchild) << "the probe did not record its process ids";
  EXPECT_TRUE(process_ended(child));
  EXPECT_TRUE(process_ended(grandchild));
  end_process(child);
  end_process(grandchild);
}

// The children a run waits for end with the program however it ends: here it is ended
// from outside (as the task manager or a sign-out does) while wsl.exe would still run.
TEST(ProcessRunner, ChildrenOfAProgramEndedFromOutsideEndWithIt) {
  TempFolder folder;
  const std::wstring pids = folder / L"pids.txt";
  STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
  PROCESS_INFORMATION info{};
  // Started with CreateProcessW and not through the runner, because the test itself must hold the
  // handle to end this program. Three processes result: run-tree, the tree child its runner waits
  // for, and the sleeping grandchild. The string must be writable, as CreateProcessW may change
  // it.
  std::wstring line = L"\"" + beside_tests(L"probe_child.exe") + L"\" run-tree \"" + pids + L"\"";
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &info))
      << last_error_message();
  ::CloseHandle(info.hThread);
  DWORD child = 0, grandchild = 0;
  for (int i = 0; i < 200 && grandchild == 0; ++i) {
    std::istringstream recorded(testing::read_whole(pids).value_or(""));
    // Both ids have to be read before the loop may end; until then grandchild goes back to 0,
    // which the loop condition takes as not recorded yet. 200 tries of 50 ms give the probe about
    // 10 s.
    if (!(recorded >> child >> grandchild)) grandchild = 0, std::this_thread::sleep_for(50ms);
  }
  ::TerminateProcess(info.hProcess, 1);
  ::WaitForSingleObject(info.hProcess, 5000);
  ::CloseHandle(info.hProcess);
  // Checked only after the outer program has been ended, so a failure here does not leave it
  // running.
  ASSERT_NE(grandchild, 0u) << "the probe's child did not record its process ids";
  EXPECT_TRUE(process_ended(child));
  EXPECT_TRUE(process_ended(grandchild));
  end_process(child);
  end_process(grandchild);
}

// The grandchild inherits the output pipe and sleeps for ten minutes, so the pipe does not reach
// its end when the child does. The run has to finish on the child's own end and still return what
// it wrote. The 10 s bound lies below the 30 s limit in probe(), so a time-out cannot pass for
// success.
TEST(ProcessRunner, AGrandchildHoldingTheOutputDoesNotHoldTheRun) {
  Win32ProcessRunner runner;
  const auto start = std::chrono::steady_clock::now();
  auto result = runner.run(probe({"linger"}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_bytes, "parent done");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ProcessRunner, ConcurrentRunsKeepTheirOutputApart) {
  Win32ProcessRunner runner;
  std::vector<std::expected<ProcessResult, std::string>> results(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // One runner serves all threads. Each writes only its own element of results, so no lock is
    // needed, and i is captured by value because the loop moves on. Sizes from 300000 to 300003
    // make swapped or mixed output visible.
    threads.emplace_back([&, i] {
      results[i] = runner.run(probe({"flood", std::to_string(300000 + i)}));
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i]) << results[i].error();
    EXPECT_EQ(results[i]->stdout_bytes.size(), 300000 + i);
  }
}

TEST(ProcessRunner, AMissingProgramFailsWithTheSystemsText) {
  Win32ProcessRunner runner;
  auto result = runner.run({.program = "tovik-no-such-program.exe"});
  ASSERT_FALSE(result);
  // Compared with system_message and not with fixed words, as the system's text depends on its
  // language.
  EXPECT_EQ(result.error(), system_message(ERROR_FILE_NOT_FOUND));
  auto detached = runner.start_detached({.program = "tovik-no-such-program"});
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), system_message(ERROR_FILE_NOT_FOUND));
}

// A program dropped into the folder the user works in is not run in place of the one
// the bare name means; CreateProcessW's own search would run it.
TEST(ProcessRunner, NeverLooksInTheCurrentFolder) {
  TempFolder folder;
  ASSERT_TRUE(::CopyFileW(beside_tests(L"probe_child.exe").c_str(),
                          (folder / L"decoy_probe.exe").c_str(), FALSE));
  // The current folder belongs to the whole test program, so it is put back before the assertions
  // that could leave the test early. Windows also refuses to remove a folder that is some
  // process's current one.
  wchar_t previous[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(::SetCurrentDirectoryW(folder.path().c_str()));

  Win32ProcessRunner runner;
  auto ours = runner.run({.program = "decoy_probe.exe", .args = {"argv", "x"}});
  auto detached = runner.start_detached({.program = "decoy_probe", .args = {"exit", "0"}});

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The counter-check: the same bare name given to the system's own search must start the decoy.
  // Otherwise the two failures above could just mean that the decoy was out of reach.
  std::wstring line = L"decoy_probe.exe exit 0";
  const BOOL system_search = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0,
                                              nullptr, nullptr, &startup, &info);
  // The decoy has to end before the temporary folder goes, because the file of a running program
  // cannot be deleted.
  if (system_search) {
    ::WaitForSingleObject(info.hProcess, 10000);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
  }
  ::SetCurrentDirectoryW(previous);

  ASSERT_FALSE(ours);
  EXPECT_EQ(ours.error(), system_message(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(detached);
  EXPECT_TRUE(system_search) << "the system's own search should have found the decoy";
}

TEST(ProcessRunner, FindsProgramsOnPathAddingExe) {
  TempFolder folder;
  ASSERT_TRUE(::CopyFileW(beside_tests(L"probe_child.exe").c_str(),
                          (folder / L"path_probe.exe").c_str(), FALSE));
  wchar_t path[32767];
  const DWORD length = ::GetEnvironmentVariableW(L"PATH", path, 32767);
  // The folder is put first and in quotes, a form PATH entries may take, so the search must remove
  // the quotes before joining folder and name.
  const ScopedEnv on_path(L"PATH", L"\"" + folder.path() + L"\";" + std::wstring(path, length));

  Win32ProcessRunner runner;
  auto result = runner.run({.program = "path_probe", .args = {"argv", "found"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(split_nul(result->stdout_bytes), std::vector<std::string>{"found"});
}

TEST(ProcessRunner, StartDetachedReturnsAtOnceAndTheChildRuns) {
  TempFolder folder;
  const std::wstring marker = folder / L"ran.txt";
  Win32ProcessRunner runner;
  const auto start = std::chrono::steady_clock::now();
  auto started = runner.start_detached(probe({"touch", narrow_lossy(marker)}));
  ASSERT_TRUE(started) << started.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // start_detached does not wait for the child, so the file may appear only later and has to be
  // polled for.
  EXPECT_TRUE(testing::wait_until([&] { return testing::exists(marker); }));
}

TEST(ProcessRunner, UsesTheFakeWslBesideTheProgramUnderTest) {
  const ScopedEnv distros(L"FAKE_WSL_DISTROS", L"Ubuntu-22.04,Debian");
  Win32ProcessRunner runner;
  auto listed = runner.run({.program = "wsl.exe", .args = {"-l", "-q"}});
  ASSERT_TRUE(listed) << listed.error();
  // The listing is UTF-16 without a byte order mark. The comparison is on raw bytes, 22 units or
  // 44 bytes here, so the runner must hand output on unconverted, including the zero bytes.
  const std::u16string expected = u"Ubuntu-22.04\r\nDebian\r\n";
  EXPECT_EQ(listed->stdout_bytes,
            std::string(reinterpret_cast<const char*>(expected.data()), expected.size() * 2));
}

}  // namespace
}  // namespace tovik::win32
