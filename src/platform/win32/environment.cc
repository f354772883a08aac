/*
 * Answers each question by asking the system anew and keeps no state: the value of an environment
 * variable, the program's configuration folder and the local time. Text crosses between UTF-8 and
 * the system's wide strings at the edges, through `widen` and `narrow`.
 */
#include "platform/win32/environment.h"

#include <windows.h>
// After windows.h, which it needs.
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace tovik::win32 {
namespace {

constexpr std::wstring_view kAppFolder = L"com.orvanstead.tovik";

}  // namespace

std::optional<std::string> Win32Environment::get(const std::string& name) const {
  auto wide_name = widen(name);
  if (!wide_name || wide_name->empty()) return std::nullopt;
  // The first try has room for 63 characters and the terminator. For a longer value the call
  // returns the size it needs, and the loop asks again, since the value may have changed in
  // between.
  std::wstring value(64, L'\0');
  for (;;) {
    // An empty value and an unset variable both return 0; only the error tells them apart.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return narrow(value);
    }
    value.resize(length);  // the size needed, terminator included
  }
}

std::expected<std::string, std::string> Win32Environment::config_dir() const {
  wchar_t* folder = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  // Takes ownership before the result is checked, because the buffer must go to `CoTaskMemFree`
  // whether or not the call succeeded.
  const std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> owned(folder, ::CoTaskMemFree);
  if (FAILED(result)) return std::unexpected(hresult_message(result));
  std::wstring path(folder);
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path += kAppFolder;
  auto utf8 = narrow(path);
  if (!utf8) return std::unexpected(std::string("the application-data folder is not Unicode"));
  return *utf8;
}

LocalTime Win32Environment::local_now() const {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return LocalTime{.year = now.wYear,
                   .month = now.wMonth,
                   .day = now.wDay,
                   .hour = now.wHour,
                   .minute = now.wMinute,
                   .second = now.wSecond,
                   .millisecond = now.wMilliseconds};
}

}  // namespace tovik::win32
