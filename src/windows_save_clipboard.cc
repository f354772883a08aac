#include "windows_save_clipboard.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <memory>
#include <optional>

#include "core/app/save_clipboard.h"
#include "core/base/logging.h"
#include "platform/win32/clipboard.h"
#include "platform/win32/environment.h"
#include "platform/win32/event_loop.h"
#include "platform/win32/file_system.h"
#include "platform/win32/process_runner.h"
#include "program_entry.h"

namespace tovik {
namespace {

// The picture is read without a window; the text set on the clipboard needs a window
// of ours as its owner, and only then is one made (the loop's message-only window,
// nothing pumped). Under Wine the first window of a process loads the X11 driver and
// its theming: tens of milliseconds that a --no-copy run, or a failed one, never needs.
class OwnerOnDemandClipboard final : public ClipboardService {
 public:
  std::expected<RgbaImage, Error> get_image() override { return reader_.get_image(); }
  std::vector<std::string> unreadable_picture_formats() override {
    return reader_.unreadable_picture_formats();
  }
  std::uint32_t change_count() override { return reader_.change_count(); }
  std::expected<void, Error> set_text(const std::string& utf8) override {
    if (!writer_) {
      auto loop = win32::EventLoop::create();
      if (!loop) return fail(ErrorKind::Other, loop.error());
      loop_ = std::move(*loop);
      writer_.emplace(loop_->window());
    }
    return writer_->set_text(utf8);
  }

 private:
  win32::Win32Clipboard reader_;
  std::unique_ptr<win32::EventLoop> loop_;
  std::optional<win32::Win32Clipboard> writer_;
};

// A shell in WSL keeps every byte of `$(tovik.exe ...)`: a "\r" before the newline
// would end up in the path it uses.
void write_bytes_as_they_are() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace

int run_windows_save_clipboard(const SaveClipboardOptions& options) {
  write_bytes_as_they_are();
  // Quiet by default: a shell that runs `$(tovik --save-clipboard)` shows the user
  // standard error, where only the failure's one line belongs.
  if (options.log == LogLines::Verbose) init_logging(LogStream::StandardError);
  win32::Win32Environment environment;
  win32::Win32FileSystem files;
  win32::Win32ProcessRunner runner;
  OwnerOnDemandClipboard clipboard;
  return save_clipboard_and_print(options, clipboard, runner, files, environment);
}

int run_windows_paste_png(const SaveClipboardOptions& options) {
  // PNG bytes with every "\n" made "\r\n" would be a damaged file.
  write_bytes_as_they_are();
  // The handle that the C runtime writes to: a console attached to at the start is
  // reached through CONOUT$, which the process's standard handle may not name.
  const auto output = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
  if (output != INVALID_HANDLE_VALUE && ::GetFileType(output) == FILE_TYPE_CHAR) {
    return print_save_clipboard_result(paste_to_terminal_refused());
  }
  if (options.log == LogLines::Verbose) init_logging(LogStream::StandardError);
  // Only read: no window is needed to own anything.
  win32::Win32Clipboard clipboard;
  return print_save_clipboard_result(paste_png(clipboard));
}

}  // namespace tovik
