// `tovik.exe --save-clipboard`: the clipboard's picture stored without the window,
// the tray or the hotkey, for a shell in WSL that runs `$(tovik.exe --save-clipboard)`.
#pragma once

#include "core/app/command_line.h"

namespace tovik {

/// Stores the picture, writes the result to standard output and the failure to
/// standard error, and returns the exit code.
int run_windows_save_clipboard(const SaveClipboardOptions& options);

/// `tovik.exe --paste-png`: the clipboard's picture as PNG bytes on standard output
/// (only `options.log` counts); refused at once when standard output is a console or
/// another character device.
int run_windows_paste_png(const SaveClipboardOptions& options);

}  // namespace tovik
