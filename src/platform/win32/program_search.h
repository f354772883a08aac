// Where a bare program name such as "wsl.exe" or "cmd" is found.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tovik::win32 {

/// The full path of the program `name` means. ".exe" is added to a name without an
/// extension. A name with a folder in it is taken as it stands; a bare name is looked
/// for in this program's own folder, the system folder, the Windows folder and then
/// each absolute folder on PATH. Unlike CreateProcessW's own search, the current
/// folder is never searched: a wsl.exe or explorer.exe dropped into the folder the
/// user works in must not run in place of the real one. Errors: the system's text.
std::expected<std::wstring, std::string> find_program(std::string_view name);

}  // namespace tovik::win32
