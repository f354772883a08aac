// The Windows fakes of wsl.exe and explorer.exe behave as the tests of the program
// (this suite and the end-to-end ones) expect; the overlay's landing is covered in
// clipboard_test.cc.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win32/process_runner.h"
#include "platform/win32/wide.h"
#include "wine_support.h"

namespace tovik::win32 {
namespace {

using testing::ScopedEnv;

// Reinterprets the code units as raw bytes, two for each; on little-endian Windows "A" becomes
// 0x41 0x00, the layout the fake writes.
std::string utf16le(std::u16string_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// The fake reads its settings from the environment, so guards must be in place before this call
// and still alive while it runs.
std::expected<ProcessResult, std::string> wsl(std::vector<std::string> args) {
  return Win32ProcessRunner().run({.program = "wsl.exe", .args = std::move(args)});
}

TEST(FakeWsl, ListsDistributionsInUtf16OrUtf8) {
  const ScopedEnv distros(L"FAKE_WSL_DISTROS", L"Ubuntu-22.04,Debian");
  auto listed = wsl({"-l", "-q"});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->stdout_bytes, utf16le(u"Ubuntu-22.04\r\nDebian\r\n"));
  const ScopedEnv utf8(L"FAKE_WSL_LIST_ENCODING", L"utf8");
  EXPECT_EQ(wsl({"-l", "-q"})->stdout_bytes, "Ubuntu-22.04\r\nDebian\r\n");
}

TEST(FakeWsl, AnswersWhoamiAndRefusesUnknownDistributions) {
  const ScopedEnv distros(L"FAKE_WSL_DISTROS", L"Ubuntu");
  const ScopedEnv user(L"FAKE_WSL_USER", L"alice");
  auto me = wsl({"-d", "Ubuntu", "--", "whoami"});
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->exit_code, 0);
  EXPECT_EQ(me->stdout_bytes, "alice\n");
  // "Arch" is not in FAKE_WSL_DISTROS, so the fake refuses with 1 before it looks at the command.
  EXPECT_EQ(wsl({"-d", "Arch", "--", "whoami"})->exit_code, 1);
  const ScopedEnv failing(L"FAKE_WSL_WHOAMI_EXIT", L"3");
  EXPECT_EQ(wsl({"-d", "Ubuntu", "--", "whoami"})->exit_code, 3);
}

TEST(FakeWsl, MkdirCreatesTheFolderThroughTheShare) {
  auto distro = testing::mapped_distro();
  auto folder = testing::mapped_share_folder();
  if (!distro || !folder) GTEST_SKIP() << "no \\\\wsl$ share mapped (run through tests/wine/run)";
  for (const char* form : {"--exec", "--"}) {
    // form[2] is 'e' in "--exec" but the closing NUL in "--", so the two rounds use "shots exec"
    // and "shots shell" and cannot pass on each other's folder. The space also tests argument
    // quoting.
    const std::string dir = std::string("/home/me/shots ") + (form[2] ? "exec" : "shell") + "/a";
    auto made = wsl({"-d", narrow_lossy(*distro), form, "mkdir", "-p", dir});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->exit_code, 0);
    // The path already begins with a slash, so it is joined to the mapped folder without a
    // separator.
    std::wstring seen = *folder + widen(dir).value();
    for (wchar_t& c : seen) {
      if (c == L'/') c = L'\\';
    }
    EXPECT_TRUE(testing::exists(seen)) << narrow_lossy(seen);
  }
  testing::remove_tree(*folder + L"\\home");
}

TEST(FakeWsl, LogsItsArgumentsAndCanFailOrHang) {
  testing::TempFolder temp;
  const ScopedEnv log(L"FAKE_WSL_LOG", temp / L"wsl.log");
  const ScopedEnv exit_code(L"FAKE_WSL_EXIT", L"7");
  EXPECT_EQ(wsl({"-d", "Ubuntu 22", "--", "whoami"})->exit_code, 7);
  // The arguments are split by NUL bytes, so the length comes from sizeof, less the one NUL that
  // the compiler adds at the end.
  constexpr char kLine[] = "-d\0Ubuntu 22\0--\0whoami\0\n";
  EXPECT_EQ(testing::read_whole(temp / L"wsl.log"), std::string(kLine, sizeof kLine - 1));
  // The fake sleeps before it looks at FAKE_WSL_EXIT, so the code 7 still in force does not cut
  // the hang short; 5 s far exceeds the 300 ms limit.
  const ScopedEnv slow(L"FAKE_WSL_SLEEP", L"5");
  auto hung = Win32ProcessRunner().run(
      {.program = "wsl.exe", .args = {"-l", "-q"}, .timeout = std::chrono::milliseconds(300)});
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "timed out after 300 ms and was stopped");
}

TEST(FakeExplorer, LogsEveryStartAndIgnoresOtherArguments) {
  testing::TempFolder temp;
  const ScopedEnv log(L"FAKE_SNIP_LOG", temp / L"snip.log");
  // Without this the second run would start a background copy that puts a picture on the clipboard
  // and adds its own lines to the log.
  const ScopedEnv cancel(L"FAKE_SNIP", L"cancel");
  Win32ProcessRunner runner;
  ASSERT_TRUE(runner.run({.program = "explorer.exe", .args = {"C:\\some folder"}}));
  ASSERT_TRUE(runner.run({.program = "explorer.exe", .args = {"ms-screenclip:"}}));
  EXPECT_EQ(testing::read_whole(temp / L"snip.log"),
            "start C:\\some folder\nstart ms-screenclip:\n");
}

}  // namespace
}  // namespace tovik::win32
