// The system's own description of a Win32 error code.
#pragma once

#include <windows.h>

#include <string>

namespace tovik::win32 {

/// FormatMessageW's text for `code` without its trailing line break, e.g. "The system
/// cannot find the file specified."; "error N" for a code the system has no text for.
std::string system_message(DWORD code);
/// The text of GetLastError().
std::string last_error_message();
/// The text for an HRESULT (its Win32 code when it carries one).
std::string hresult_message(HRESULT result);

}  // namespace tovik::win32
