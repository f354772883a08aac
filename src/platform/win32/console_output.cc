/*
 * Points stdout and stderr at the parent's console where the process has no usable handle for
 * them, leaving redirected streams alone.
 */
#include "platform/win32/console_output.h"

#include <windows.h>

#include <cstdio>

namespace tovik::win32 {
namespace {

bool has_stream(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void connect_to_parent_console() {
  const bool has_out = has_stream(STD_OUTPUT_HANDLE);
  const bool has_err = has_stream(STD_ERROR_HANDLE);
  if (has_out && has_err) return;
  // Fails when the parent has no console; both streams then stay unchanged.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!has_out) std::freopen("CONOUT$", "w", stdout);
  if (!has_err) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace tovik::win32
