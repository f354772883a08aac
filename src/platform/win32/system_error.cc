/*
 * Turns Win32 codes and HRESULTs into UTF-8 text for error results, with the bare number as
 * fallback when the system has no text.
 */
#include "platform/win32/system_error.h"

#include <cwctype>
#include <memory>

#include "platform/win32/wide.h"

namespace tovik::win32 {

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // FormatMessageW allocated the buffer, so LocalFree must release it; on failure the pointer
  // stays null and nothing is freed.
  const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(buffer, ::LocalFree);
  std::wstring_view text(buffer ? buffer : L"", buffer ? length : 0);
  while (!text.empty() && std::iswspace(text.back())) text.remove_suffix(1);
  if (text.empty()) return "error " + std::to_string(code);
  return narrow_lossy(text);
}

std::string last_error_message() { return system_message(::GetLastError()); }

std::string hresult_message(HRESULT result) {
  // 0x80070005 carries facility 7 (Win32), so code 5 is looked up.
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) return system_message(HRESULT_CODE(result));
  return system_message(static_cast<DWORD>(result));
}

}  // namespace tovik::win32
