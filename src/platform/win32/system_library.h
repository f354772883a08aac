// DLLs loaded at run time from the system folder only. tovik.exe runs from wherever it
// was unzipped, often a downloads folder, where a DLL of a planted name would
// otherwise be loaded into it: the search is narrowed at start, and every DLL that is
// not one of Windows' known DLLs is loaded here rather than imported.
#pragma once

#include <windows.h>

namespace tovik::win32 {

/// Narrows the DLL search of this process to the system folder (not the program's
/// folder, not the current one). Call first thing in the process.
void restrict_dll_search();

/// A function of a DLL from the system folder, or null when the DLL or the function
/// is missing. The DLL stays loaded for the life of the process.
FARPROC system_function(const wchar_t* dll, const char* function);

/// `system_function` as the function's own pointer type.
template <typename Function>
Function system_function_as(const wchar_t* dll, const char* function) {
  // Through void(*)(): the one function type GCC lets any function pointer become.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(system_function(dll, function)));
}

}  // namespace tovik::win32
