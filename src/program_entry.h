// What every build's main does around the desktop: the arguments it answers without
// starting anything (--version, --help, a usage line for anything else), and the way the
// process ends once the event loop is over.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "core/app/command_line.h"
#include "core/app/save_clipboard.h"
#include "core/base/utf8.h"

namespace tovik {

/// What differs between the builds in the usage text.
struct ProgramUsage {
  std::string_view program_name;   ///< as the user types it: "tovik", "tovik.exe"
  std::string_view settings_path;  ///< where settings.json lives, as the user would write it
  std::span<const std::string_view> help_aliases = {};  ///< more spellings of --help
};

/// What became of the program's arguments.
enum class ArgumentsOutcome {
  Answered,  ///< --help or --version, printed: the process ends with 0
  Refused,   ///< unusable; the error and the usage are on standard error: kUsageExitCode
  CarryOut,  ///< the command line is the program's work
};

struct ProgramArguments {
  ArgumentsOutcome outcome = ArgumentsOutcome::CarryOut;
  CommandLine command;  ///< for CarryOut: start the program, or store the clipboard's picture
};

/// Reads the arguments after the program's name, in UTF-8, and answers --help and
/// --version and arguments that cannot be used.
ProgramArguments answer_program_arguments(std::span<const std::string> args,
                                          const ProgramUsage& usage);

/// The exit code of a process whose arguments were answered or refused.
int exit_code_of(ArgumentsOutcome outcome);

/// Writes all of `text` and flushes it; false when the stream took less.
bool write_whole(std::FILE* stream, std::string_view text);

/// Prints what --save-clipboard answered and returns its exit code: 1 when the
/// result could not be printed, as whoever reads it then has no path.
int print_save_clipboard_result(const SaveClipboardResult& result);

/// The whole --save-clipboard store on either desktop: the store with a background
/// owner of its own, then the printed result. File work given up on a share that hangs
/// would hold the process at the end of the call, so once the command has answered the
/// process then ends at once instead. The exit code.
int save_clipboard_and_print(const SaveClipboardOptions& options, ClipboardService& clipboard,
                             ProcessRunner& runner, FileSystem& files,
                             const Environment& environment);

/// The title of the message that says why the start-up stopped at the settings file.
inline constexpr std::string_view kStartFailureTitle = "tovik could not start";

/// How much of the settings error the message shows, and of the advice after it: a
/// dialog this size fits every screen, whatever the error quotes (the whole error is
/// on standard error).
inline constexpr TextBlock kStartFailureReason{.columns = 80, .lines = 8};
inline constexpr TextBlock kStartFailureAdvice{.columns = 80, .lines = 5};

/// Its text: the settings error, then where the file is and what the user can do, each
/// fitted to its block; never empty.
std::string start_failure_text(std::string_view reason, std::string_view settings_path);

/// Ends the process at once with `exit_code`, output flushed. No clean-up of the
/// program's own is needed: settings are written at every change, and a capture still
/// waiting for the screen clip is not waited for.
[[noreturn]] void end_process_at_once(int exit_code);

}  // namespace tovik
