// UTF-8 inside the program, UTF-16 at the Win32 boundary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovik::win32 {

/// UTF-16 for UTF-8 text; nothing when the text is not valid UTF-8.
std::optional<std::wstring> widen(std::string_view utf8);
/// UTF-8 for UTF-16 text; nothing when it holds an unpaired surrogate.
std::optional<std::string> narrow(std::wstring_view utf16);
/// UTF-8 for UTF-16 text, an unpaired surrogate becoming U+FFFD.
std::string narrow_lossy(std::wstring_view utf16);

}  // namespace tovik::win32
