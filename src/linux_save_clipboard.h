// `tovik --save-clipboard` on Linux: the X clipboard through GTK, with no window,
// tray or hotkey, and the copied text served after the command has exited.
#pragma once

#include "core/app/command_line.h"

namespace tovik {

/// Runs the mode and returns the exit code. Call before anything has started a
/// thread or GTK: the clipboard's text server is forked first.
int run_save_clipboard(const SaveClipboardOptions& options);

/// `tovik --paste-png`: the clipboard's picture as PNG bytes on standard output (only
/// `options.log` counts); refused at once when standard output is a terminal.
int run_paste_png(const SaveClipboardOptions& options);

}  // namespace tovik
