// The program's arguments, the same for every desktop: start the program, answer
// --help or --version, or store the picture on the clipboard and exit.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tovik {

/// The text `--save-clipboard` prints (and copies) for a stored picture.
enum class PathFormat : std::uint8_t {
  Path,      ///< the path a capture copies: the Linux path in WSL mode
  Markdown,  ///< a Markdown image of that path
  Windows,   ///< the Windows form of the written file
  Wsl,       ///< the path a WSL shell opens: the Linux path, or /mnt/<drive>/... of a drive path
  At,        ///< `@` and the path, the file-reference form terminal tools take
  Quoted,    ///< the path quoted for a POSIX shell
};

/// Which path `--save-clipboard` prints for a stored picture, whatever wraps it.
enum class PathForm : std::uint8_t {
  Stored,   ///< the path a capture copies: the Linux path in WSL mode, else the Windows path
  Wsl,      ///< the path a WSL shell opens (as PathFormat::Wsl)
  Windows,  ///< the Windows form of the written file (as PathFormat::Windows)
};

/// Whether the mode's log lines reach standard error.
enum class LogLines : std::uint8_t { Quiet, Verbose };

/// Whether the printed text also replaces the picture on the clipboard.
enum class ClipboardCopy : std::uint8_t { Copy, Skip };

struct SaveClipboardOptions {
  /// `Wsl` and `Windows` choose the form themselves; the others wrap `path`'s form.
  PathFormat format = PathFormat::Path;
  PathForm path = PathForm::Stored;
  ClipboardCopy copy = ClipboardCopy::Copy;
  LogLines log = LogLines::Quiet;

  bool operator==(const SaveClipboardOptions&) const = default;
};

/// The form that `options` print: `--format wsl` and `--format windows` are the
/// `--path` of the same name with nothing around it.
PathForm printed_form(const SaveClipboardOptions& options);

/// PastePng: the clipboard's picture as PNG bytes on standard output, nothing stored.
enum class ProgramMode : std::uint8_t { Run, Help, Version, SaveClipboard, PastePng };

struct CommandLine {
  ProgramMode mode = ProgramMode::Run;
  /// Meaningful in SaveClipboard mode; PastePng reads only `log`.
  SaveClipboardOptions save;

  bool operator==(const CommandLine&) const = default;
};

/// Reads the arguments after the program's name. `--help` (or `-h`) anywhere asks
/// for help. Errors: what is wrong with the arguments, one line; the caller adds the
/// usage and exits with `kUsageExitCode`.
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string> args);

/// Exit code for arguments that cannot be used.
inline constexpr int kUsageExitCode = 2;

/// The usage lines ("Usage: tovik ...") for the program called `program`.
std::string usage_text(std::string_view program);

/// The paragraph of the help that describes `--save-clipboard`, its options and
/// `--paste-png`.
std::string save_clipboard_help();

}  // namespace tovik
