/*
 * Gives the Windows tests their files, environment variables and Linux helpers. TempFolder and
 * ScopedEnv tie cleanup to object lifetime: each destructor undoes what its constructor did.
 * Waiting goes through wait_until, which keeps the calling thread's messages moving, and run_linux
 * uses it to watch for a marker file. Linux paths are turned into drive Z: paths before they reach
 * a Win32 file call.
 */
#include "wine_support.h"

#include <functional>
#include <thread>

#include "platform/win32/wide.h"

namespace tovik::win32::testing {
namespace {

std::optional<std::wstring> env(const wchar_t* name) {
  // With no buffer the call returns the size including the closing null, and 0 for an unset
  // variable. The second call returns the length without the null, so the resize trims it: "abc"
  // gives 4, then 3.
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

// A Linux path as Wine shows it: the root of the Linux file system is drive Z:.
std::wstring from_linux(const std::wstring& path) {
  // For example, /tmp/a becomes Z:\tmp\a.
  std::wstring out = L"Z:" + path;
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

}  // namespace

std::wstring test_folder() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  std::wstring full(path, length);
  return full.substr(0, full.find_last_of(L'\\'));
}

std::wstring beside_tests(const std::wstring& name) { return test_folder() + L"\\" + name; }

TempFolder::TempFolder() {
  static int counter = 0;
  wchar_t base[MAX_PATH + 1];
  ::GetTempPathW(MAX_PATH + 1, base);
  // GetTempPathW ends its result with a backslash, so none is added. The process id keeps test
  // programs running side by side apart, and the counter separates folders within one process.
  path_ = std::wstring(base) + L"tovik-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(++counter);
  ::CreateDirectoryW(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { remove_tree(path_); }

std::string TempFolder::utf8() const { return narrow_lossy(path_); }

// The old value is read in the initializer list, before the body overwrites it. A null value makes
// SetEnvironmentVariableW delete the variable.
ScopedEnv::ScopedEnv(const wchar_t* name, std::optional<std::wstring> value)
    : name_(name), old_(env(name)) {
  ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

// A variable that was unset before is removed again, not left empty. Nested objects for one name
// unwind correctly because they are destroyed in reverse order.
ScopedEnv::~ScopedEnv() {
  ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr);
}

std::optional<std::string> read_whole(const std::wstring& path) {
  // The wide sharing flags allow reading a file that another program still holds open for writing.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  // A successful read of 0 bytes marks the end of the file.
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    bytes.append(buffer, got);
  ::CloseHandle(file);
  return bytes;
}

bool write_whole(const std::wstring& path, const std::string& bytes) {
  // CREATE_ALWAYS empties a file that already exists, so no old tail is left behind shorter
  // contents.
  const HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  ::CloseHandle(file);
  return ok;
}

bool exists(const std::wstring& path) {
  // True for folders as well as files.
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void remove_tree(const std::wstring& path) {
  const std::wstring long_form = path.starts_with(L"\\\\") ? path : L"\\\\?\\" + path;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((long_form + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Following these two would recurse into this same folder or its parent. In a do-while loop,
      // continue still runs the FindNextFileW condition, so the search moves on.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(child);
      } else {
        ::DeleteFileW((child.starts_with(L"\\\\") ? child : L"\\\\?\\" + child).c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(long_form.c_str());
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds gives true even with a
  // limit of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    MSG message{};
    // The queue is emptied before the wait below, which ends at new input or after 10 ms, when the
    // condition is tested again.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

std::optional<std::string> run_linux(const std::string& shell_line,
                                     std::chrono::milliseconds limit) {
  // Wine reports no useful exit code for a Linux program, so the line writes its output
  // and then a marker file, both read back through drive Z:.
  static int counter = 0;
  const std::string base = "/tmp/tovik-wine-linux-" + std::to_string(::GetCurrentProcessId()) +
                           "-" + std::to_string(++counter);
  // The .ok marker appears only if the line exits with 0, and .end appears either way. As .end
  // comes last, the output is complete once it is seen: for "false" there is .end but no .ok, and
  // the caller gets nothing.
  const std::string script = "(" + shell_line + ") >" + base + ".out 2>/dev/null && touch " + base +
                             ".ok; touch " + base + ".end";
  // The double quotes make the script a single argument to -c, so shell_line must escape any
  // double quotes of its own. CreateProcessW may write to its command line, which is why this
  // string is not const.
  std::wstring line = L"/bin/sh -c \"" + widen(script).value_or(L"") + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(L"/bin/sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
    return std::nullopt;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  const std::wstring out = from_linux(widen(base + ".out").value_or(L""));
  const std::wstring ok = from_linux(widen(base + ".ok").value_or(L""));
  const std::wstring end = from_linux(widen(base + ".end").value_or(L""));
  const bool ended = wait_until([&] { return exists(end); }, limit);
  std::optional<std::string> result;
  // The output has to be read before the files are deleted below.
  if (ended && exists(ok)) result = read_whole(out);
  ::DeleteFileW(out.c_str());
  ::DeleteFileW(ok.c_str());
  ::DeleteFileW(end.c_str());
  return result;
}

std::optional<std::wstring> mapped_distro() { return env(L"TOVIK_WINE_WSL_DISTRO"); }

std::optional<std::wstring> mapped_share_folder() {
  auto folder = env(L"TOVIK_WINE_WSL_SHARE_DIR");
  if (!folder) return std::nullopt;
  // The runner sets a Linux path, while callers need one that Win32 calls accept.
  return from_linux(*folder);
}

}  // namespace tovik::win32::testing
