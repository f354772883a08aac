// What the stand-in programs share: the test sets them up through environment variables,
// and they tell what they did by appending to a file that a variable names.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace tovik::fakes {

inline std::optional<std::wstring> env(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = ::GetEnvironmentVariableW(name, value, 4096);
  if (length == 0 || length >= 4096) return std::nullopt;
  return std::wstring(value, length);
}

// Appends `bytes` to the file that `variable` names; nothing when it names none. Shared
// with the test that reads the file meanwhile.
inline void append_to(const wchar_t* variable, const std::string& bytes) {
  auto file = env(variable);
  if (!file) return;
  const HANDLE out =
      ::CreateFileW(file->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(out);
}

inline void append_line(const wchar_t* variable, const std::string& line) {
  append_to(variable, line + "\n");
}

}  // namespace tovik::fakes
