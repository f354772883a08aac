/*
 * Sorts the program's arguments into answered, refused or left to carry out, and runs the
 * clipboard store from start to exit code. Help, version and unusable arguments are dealt with in
 * answer_program_arguments; other modes come back with the parsed command for the caller to act
 * on. The store's result is printed before its exit code is settled, since a failed print changes
 * that code.
 */
#include "program_entry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/base/background_work.h"
#include "core/base/utf8.h"
#include "core/page/shell_description.h"

namespace tovik {
namespace {

// The precision of %.*s must be an int, and a string_view need not end in a null byte, so its size
// goes along with each data().
int length(std::string_view text) { return static_cast<int>(text.size()); }

void print_help(const ProgramUsage& usage) {
  const AppIdentity& id = app_identity();
  const std::string program(usage.program_name);
  std::printf("%.*s %.*s - %.*s\n\n%s\n", length(id.product_name), id.product_name.data(),
              length(id.version), id.version.data(), length(id.description), id.description.data(),
              usage_text(program).c_str());
  std::printf(
      "Without arguments, starts the HUD window and the tray icon. Alt+S, the HUD's\n"
      "capture button or the tray's \"Trigger Capture\" open the screen clipping; the\n"
      "stored picture's path then replaces it on the clipboard.\n\n"
      "%s\n"
      "Settings: %.*s\n"
      "Log: standard output (standard error with --save-clipboard and --paste-png);\n"
      "TOVIK_LOG sets the level (or \"off\"), NO_COLOR turns colour off.\n",
      save_clipboard_help().c_str(), length(usage.settings_path), usage.settings_path.data());
}

// The build's own spellings of --help become --help, so that the common reading of
// the arguments knows them.
std::vector<std::string> with_help_aliases(std::span<const std::string> args,
                                           const ProgramUsage& usage) {
  // Works on a copy, so the caller's arguments keep their spelling. Only whole arguments match,
  // but at any position, even as the value after another option.
  std::vector<std::string> read(args.begin(), args.end());
  for (std::string& argument : read) {
    if (std::ranges::find(usage.help_aliases, argument) != usage.help_aliases.end()) {
      argument = "--help";
    }
  }
  return read;
}

}  // namespace

ProgramArguments answer_program_arguments(std::span<const std::string> args,
                                          const ProgramUsage& usage) {
  const std::string program(usage.program_name);
  auto command = parse_command_line(with_help_aliases(args, usage));
  if (!command) {
    std::fprintf(stderr, "%s: %s\n%s", program.c_str(), command.error().c_str(),
                 usage_text(program).c_str());
    return {.outcome = ArgumentsOutcome::Refused};
  }
  switch (command->mode) {
    case ProgramMode::Help:
      print_help(usage);
      return {.outcome = ArgumentsOutcome::Answered};
    case ProgramMode::Version: {
      const AppIdentity& id = app_identity();
      std::printf("%.*s %.*s\n", length(id.product_name), id.product_name.data(),
                  length(id.version), id.version.data());
      return {.outcome = ArgumentsOutcome::Answered};
    }
    // Listed by name without a default, so a compiler that warns about unhandled enumerators
    // points here when a mode is added.
    case ProgramMode::SaveClipboard:
    case ProgramMode::PastePng:
    case ProgramMode::Run:
      break;
  }
  return {.outcome = ArgumentsOutcome::CarryOut, .command = *command};
}

// CarryOut gives 0 as well, so this says nothing about how the program's real work went.
int exit_code_of(ArgumentsOutcome outcome) {
  return outcome == ArgumentsOutcome::Refused ? kUsageExitCode : 0;
}

// fwrite may only fill the buffer, so a full disk or closed pipe can first show in fflush. Empty
// text still flushes.
bool write_whole(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

int print_save_clipboard_result(const SaveClipboardResult& result) {
  const bool printed = write_whole(stdout, result.standard_output);
  // A failure here is ignored: the exit code depends on standard output alone.
  write_whole(stderr, result.standard_error);
  return printed ? result.exit_code : 1;
}

int save_clipboard_and_print(const SaveClipboardOptions& options, ClipboardService& clipboard,
                             ProcessRunner& runner, FileSystem& files,
                             const Environment& environment) {
  BackgroundWork background(files, 1);
  const int exit_code =
      print_save_clipboard_result(save_clipboard(options, {.clipboard = clipboard,
                                                           .runner = runner,
                                                           .files = files,
                                                           .background = background,
                                                           .environment = environment}));
  // The result is already printed and flushed here. The call does not return, so the destructor of
  // `background` is skipped in this case.
  if (!background.wait_for_given_up(std::chrono::milliseconds(0))) end_process_at_once(exit_code);
  return exit_code;
}

std::string start_failure_text(std::string_view reason, std::string_view settings_path) {
  std::string shown = fit_text_block(reason, kStartFailureReason);
  // Tested after fitting, so a reason that is empty or only white space still gives the message a
  // first sentence.
  if (trim_unicode(shown).empty()) shown = "the settings could not be used";
  // Each part is fitted by itself, so a long reason cannot push out the advice.
  return shown + "\n\n" +
         fit_text_block("The settings file is " + std::string(settings_path) +
                            ". Correct it (or remove it to start again with the defaults), "
                            "then start tovik again.",
                        kStartFailureAdvice);
}

void end_process_at_once(int exit_code) {
  // _Exit runs no destructors or atexit handlers and need not write out stdio buffers, so they are
  // flushed first.
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

}  // namespace tovik
