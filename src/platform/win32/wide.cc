/*
 * Converts text between UTF-8 and UTF-16 with the Win32 converters, each time in two calls: the
 * first measures, the second fills a string of exactly that size.
 */
#include "platform/win32/wide.h"

#include <windows.h>

#include <climits>

namespace tovik::win32 {

std::optional<std::wstring> widen(std::string_view utf8) {
  // A zero length makes the converter return 0, which is read as failure below, so empty text is
  // answered first.
  if (utf8.empty()) return std::wstring();
  // The Win32 call takes its length as an int; longer text is refused before the cast could cut
  // it.
  if (utf8.size() > INT_MAX) return std::nullopt;
  const int length = static_cast<int>(utf8.size());
  const int needed =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, out.data(), needed);
  return out;
}

namespace {

// With WC_ERR_INVALID_CHARS an unpaired surrogate makes the measuring call return 0; with no flags
// it is replaced.
std::optional<std::string> convert(std::wstring_view utf16, DWORD flags) {
  if (utf16.empty()) return std::string();
  if (utf16.size() > INT_MAX) return std::nullopt;
  const int length = static_cast<int>(utf16.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, flags, utf16.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, flags, utf16.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

}  // namespace

std::optional<std::string> narrow(std::wstring_view utf16) {
  return convert(utf16, WC_ERR_INVALID_CHARS);
}

std::string narrow_lossy(std::wstring_view utf16) { return convert(utf16, 0).value_or(""); }

}  // namespace tovik::win32
