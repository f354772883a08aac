#include "platform/win32/system_library.h"

namespace tovik::win32 {

void restrict_dll_search() {
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Also takes the current folder out of the search of code that still calls
  // LoadLibrary with a bare name and its own flags.
  ::SetDllDirectoryW(L"");
}

FARPROC system_function(const wchar_t* dll, const char* function) {
  const HMODULE module = ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  return ::GetProcAddress(module, function);
}

}  // namespace tovik::win32
