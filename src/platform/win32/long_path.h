// The extended-length form of a path (\\?\C:\... or \\?\UNC\server\share\...), which
// lifts the MAX_PATH limit of the Win32 file functions. Pure text, tested everywhere.
#pragma once

#include <string>
#include <string_view>

namespace tovik::win32 {

/// Paths this long or longer go through the extended-length form: CreateDirectoryW
/// refuses plain ones past MAX_PATH - 12 (room for an 8.3 name inside).
inline constexpr std::size_t kLongPathThreshold = 260 - 12;

/// `full` is absolute, with backslashes only and no "." or ".." part (as
/// GetFullPathNameW returns it). A drive path gets "\\?\", a UNC path "\\?\UNC\" in
/// place of its leading "\\"; a path already in a device form stays as it is.
std::wstring extended_length_path(std::wstring_view full);

}  // namespace tovik::win32
