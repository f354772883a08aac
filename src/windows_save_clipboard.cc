#include "windows_save_clipboard.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string_view>

#include "core/logging.h"
#include "core/save_clipboard.h"
#include "platform/win32/clipboard.h"
#include "platform/win32/environment.h"
#include "platform/win32/event_loop.h"
#include "platform/win32/file_system.h"
#include "platform/win32/process_runner.h"

namespace tovik {
namespace {

constexpr int kFailed = 1;

bool write_whole(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

// A shell in WSL keeps every byte of `$(tovik.exe ...)`: a "\r" before the newline
// would end up in the path it uses.
void write_bytes_as_they_are() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace

int run_windows_save_clipboard(const SaveClipboardOptions& options) {
  write_bytes_as_they_are();
  init_logging(LogStream::StandardError);
  // The text set on the clipboard needs a window of ours as its owner; the loop's
  // message-only window is that window, and nothing is pumped.
  auto loop = win32::EventLoop::create();
  if (!loop) {
    write_whole(stderr, loop.error() + "\n");
    return kFailed;
  }
  win32::Win32Environment environment;
  win32::Win32FileSystem files;
  win32::Win32ProcessRunner runner;
  win32::Win32Clipboard clipboard((*loop)->window());
  const SaveClipboardResult result = save_clipboard(
      options,
      {.clipboard = clipboard, .runner = runner, .files = files, .environment = environment});
  const bool printed = write_whole(stdout, result.standard_output);
  write_whole(stderr, result.standard_error);
  return printed ? result.exit_code : kFailed;
}

}  // namespace tovik
