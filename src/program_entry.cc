#include "program_entry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/web_assets.h"

namespace tovik {
namespace {

int length(std::string_view text) { return static_cast<int>(text.size()); }

void print_usage(std::FILE* to, const ProgramUsage& usage) {
  std::fprintf(to, "Usage: %.*s [--help | --version]\n", length(usage.program_name),
               usage.program_name.data());
}

void print_help(const ProgramUsage& usage) {
  const AppIdentity& id = app_identity();
  std::printf("%.*s %.*s - %.*s\n\n", length(id.product_name), id.product_name.data(),
              length(id.version), id.version.data(), length(id.description), id.description.data());
  print_usage(stdout, usage);
  std::printf(
      "\nStarts the HUD window and the tray icon. Alt+S, the HUD's capture button or the\n"
      "tray's \"Trigger Capture\" open the screen clipping; the stored picture's path\n"
      "then replaces it on the clipboard.\n\n"
      "Settings: %.*s\n"
      "Log: standard output; TOVIK_LOG sets the level (or \"off\"), NO_COLOR turns\n"
      "colour off.\n",
      length(usage.settings_path), usage.settings_path.data());
}

bool is_help(std::string_view argument, const ProgramUsage& usage) {
  return argument == "--help" || argument == "-h" ||
         std::ranges::find(usage.help_aliases, argument) != usage.help_aliases.end();
}

}  // namespace

std::optional<int> answer_program_arguments(std::span<const std::string> args,
                                            const ProgramUsage& usage) {
  if (args.empty()) return std::nullopt;
  if (args.size() == 1 && args[0] == "--version") {
    const AppIdentity& id = app_identity();
    std::printf("%.*s %.*s\n", length(id.product_name), id.product_name.data(), length(id.version),
                id.version.data());
    return 0;
  }
  if (args.size() == 1 && is_help(args[0], usage)) {
    print_help(usage);
    return 0;
  }
  std::fprintf(stderr, "tovik: unexpected argument '%s'\n", args[0].c_str());
  print_usage(stderr, usage);
  return 2;
}

void end_process_at_once(int exit_code) {
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

}  // namespace tovik
