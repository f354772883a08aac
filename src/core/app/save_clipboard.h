// `--save-clipboard`: the picture already on the clipboard, stored as a capture
// stores it, without the overlay, the window or the settings file being written.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "base/services.h"
#include "capture/store.h"

namespace tovik {

/// What the mode works with; all outlive the call.
struct SaveClipboardServices {
  ClipboardService& clipboard;
  ProcessRunner& runner;
  FileSystem& files;  ///< for the settings file
  /// Runs the store's file work (over the same files). Work it gave up on may still
  /// run when the call returns: see `BackgroundWork::wait_for_given_up`.
  BackgroundWork& background;
  const Environment& environment;
};

/// What the command prints and how it ends.
struct SaveClipboardResult {
  int exit_code = 0;
  std::string standard_output;  ///< the result and a newline; empty on failure
  std::string standard_error;   ///< the failure (or the failed copy) and a newline

  bool operator==(const SaveClipboardResult&) const = default;
};

inline constexpr std::string_view kNoPictureText = "no picture on the clipboard";
/// Followed by the formats found, in parentheses.
inline constexpr std::string_view kUnreadablePictureText =
    "the clipboard holds a picture tovik cannot read";
/// Why `--paste-png` does not write to a terminal.
inline constexpr std::string_view kPasteToTerminalText =
    "--paste-png writes PNG bytes: send standard output to a file or a program, not a terminal";

/// Loads the settings in memory, reads the clipboard's picture, stores it, and puts
/// the formatted result on the clipboard unless told not to. Nothing is written on
/// failure, and the settings file never. Exit code 0 once the picture is stored (a
/// failed copy is reported on standard error only), 1 otherwise.
SaveClipboardResult save_clipboard(const SaveClipboardOptions& options,
                                   const SaveClipboardServices& services);

/// The text printed for a stored picture: `path`'s form of it (see `printed_form`),
/// wrapped as `format` says. Error: the Wsl form of a file on a network share other
/// than a distribution's, which a WSL shell has no path for (`save_clipboard` refuses
/// such a folder before it stores anything).
std::expected<std::string, std::string> format_saved_path(const SavedScreenshot& saved,
                                                          PathFormat format,
                                                          PathForm path = PathForm::Stored);

/// The clipboard's picture, read as a capture reads it, encoded as PNG in
/// `standard_output`. Nothing is stored and the clipboard is not changed. Exit code
/// 0 once encoded, 1 when there is no picture to encode. Callers first refuse a
/// standard output that is a terminal, with `paste_to_terminal_refused`.
SaveClipboardResult paste_png(ClipboardService& clipboard);

/// The answer to `--paste-png` on a terminal, given before the clipboard is read: a
/// terminal shown a PNG's bytes is left in a state its user has to repair, and it is
/// the command that was wrong (`kUsageExitCode`).
SaveClipboardResult paste_to_terminal_refused();

/// The path a WSL shell opens for `path`: a Linux path as it is, `C:\a\b` as
/// `/mnt/c/a/b`, `\\wsl$\<distro>\a` (or `\\wsl.localhost\...`) as `/a`; absent for
/// anything else.
std::optional<std::string> wsl_shell_path(std::string_view path);

/// `path` between single quotes for a POSIX shell, each quote in it as `'\''`.
std::string shell_quoted(std::string_view path);

/// `![screenshot](path)`; a path that Markdown would cut short (white space, angle
/// brackets, parentheses) goes between angle brackets, and backslashes that would
/// escape the next character are doubled.
std::string markdown_image(std::string_view path);

}  // namespace tovik
