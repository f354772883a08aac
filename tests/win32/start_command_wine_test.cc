// The settings file opened through the real cmd /C start: cmd parses its line again,
// so a path with & ^ % or spaces must open that file and run nothing else. The files
// opened here are copies of the probe program, which record that they ran; a copy
// named marker.exe in the current folder is what cmd would run if the path broke out.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win32/process_runner.h"
#include "platform/win32/start_command.h"
#include "platform/win32/wide.h"
#include "wine_support.h"

namespace tovik::win32 {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempFolder;

class StartCommandUnderCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    ::GetCurrentDirectoryW(MAX_PATH, previous_);
    ASSERT_TRUE(::SetCurrentDirectoryW(folder_.path().c_str()));
    ASSERT_TRUE(copy_probe(L"marker.exe"));
  }
  void TearDown() override { ::SetCurrentDirectoryW(previous_); }

  bool copy_probe(const std::wstring& name) {
    return ::CopyFileW(testing::beside_tests(L"probe_child.exe").c_str(), (folder_ / name).c_str(),
                       FALSE);
  }
  std::string log() { return testing::read_whole(folder_ / L"log.txt").value_or(""); }
  bool logged(const std::wstring& program) {
    return log().find(narrow_lossy(folder_ / program) + "|") != std::string::npos;
  }

  TempFolder folder_;
  ScopedEnv record_{L"TOVIK_RECORD_LOG", folder_ / L"log.txt"};
  wchar_t previous_[MAX_PATH] = {};
};

TEST_F(StartCommandUnderCmd, OpensThePathAndRunsNothingElse) {
  Win32ProcessRunner runner;
  for (const std::wstring name :
       {L"settings&marker&.exe", L"with space & marker.exe", L"caret^&marker.exe",
        L"100% sure&marker.exe", L"paren)&marker&(.exe"}) {
    SCOPED_TRACE(narrow_lossy(name));
    ASSERT_TRUE(copy_probe(name));
    auto opened = open_with_default_app(runner, narrow_lossy(folder_ / name));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(testing::wait_until([&] { return logged(name); }, 15s)) << log();
  }
  ::Sleep(1500);
  EXPECT_FALSE(logged(L"marker.exe")) << log();
}

TEST_F(StartCommandUnderCmd, APathCmdWouldExpandIsRefusedAndNothingRuns) {
  ASSERT_TRUE(copy_probe(L"%PATH%&marker.exe"));
  Win32ProcessRunner runner;
  auto opened = open_with_default_app(runner, narrow_lossy(folder_ / L"%PATH%&marker.exe"));
  EXPECT_FALSE(opened);
  ::Sleep(1500);
  EXPECT_EQ(log(), "");
}

// The check above means something only if the marker does run when the path reaches
// cmd unquoted.
TEST_F(StartCommandUnderCmd, AnUnquotedPathWouldRunTheMarker) {
  ASSERT_TRUE(copy_probe(L"settings&marker&.exe"));
  wchar_t system[MAX_PATH];
  ::GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
  std::wstring line = L"\"" + cmd + L"\" /C start \"\" " + (folder_ / L"settings&marker&.exe");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(::CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &info));
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  EXPECT_TRUE(testing::wait_until([&] { return logged(L"marker.exe"); }, 15s)) << log();
}

}  // namespace
}  // namespace tovik::win32
