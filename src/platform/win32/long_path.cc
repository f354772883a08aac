/*
 * Device forms are tested first, because they also begin with the two backslashes that mark a UNC
 * path.
 */
#include "platform/win32/long_path.h"

namespace tovik::win32 {

std::wstring extended_length_path(std::wstring_view full) {
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return std::wstring(full);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(full.substr(2));
  return L"\\\\?\\" + std::wstring(full);
}

}  // namespace tovik::win32
