// What the Windows tests share: their own folder (where the probe programs and fakes
// sit), temporary folders, environment variables set for one test, files read whole,
// and Linux programs (xdotool, xclip) run from inside Wine.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tovik::win32::testing {

/// The folder of the test program, with no trailing backslash.
std::wstring test_folder();
/// `name` in the test program's folder.
std::wstring beside_tests(const std::wstring& name);

/// A new empty folder under the system's temporary folder, removed with all it holds.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::wstring& path() const { return path_; }
  std::string utf8() const;
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

/// Sets (or, with nothing, removes) a variable of this process for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, std::optional<std::wstring> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

std::optional<std::string> read_whole(const std::wstring& path);
bool write_whole(const std::wstring& path, const std::string& bytes);
bool exists(const std::wstring& path);
void remove_tree(const std::wstring& path);

/// Waits until `done()` holds, pumping this thread's messages; false when `limit` passed.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

/// Runs a shell line on the Linux side (Wine starts ELF programs directly) and waits
/// for it; its standard output, or nothing when it failed or did not end in `limit`.
std::optional<std::string> run_linux(const std::string& shell_line,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20));

/// The distribution whose share \\wsl$\<name>\ tests/wine/run maps to a folder, and that
/// folder as a Windows path (through Wine's Z: drive); nothing outside that runner.
std::optional<std::wstring> mapped_distro();
std::optional<std::wstring> mapped_share_folder();

}  // namespace tovik::win32::testing
