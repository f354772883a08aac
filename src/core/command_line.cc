#include "command_line.h"

#include <fmt/format.h>

#include <optional>

namespace tovik {
namespace {

constexpr std::string_view kFormatOption = "--format";
constexpr std::string_view kFormatNames = "path, markdown, windows, wsl, at or quoted";

std::expected<PathFormat, std::string> format_named(std::string_view name) {
  struct Named {
    std::string_view name;
    PathFormat format;
  };
  static constexpr Named kFormats[] = {
      {"path", PathFormat::Path},       {"markdown", PathFormat::Markdown},
      {"windows", PathFormat::Windows}, {"wsl", PathFormat::Wsl},
      {"at", PathFormat::At},           {"quoted", PathFormat::Quoted},
  };
  for (const Named& named : kFormats) {
    if (named.name == name) return named.format;
  }
  return std::unexpected(
      fmt::format("unknown format '{}' for --format: use {}", name, kFormatNames));
}

std::string given_twice(std::string_view option) {
  return fmt::format("option '{}' given more than once", option);
}

// What was seen, before the combination is checked.
struct Seen {
  bool save = false;
  bool version = false;
  bool no_copy = false;
  bool verbose = false;
  // Stays empty until --format is seen, so an explicit "--format path" differs from the default:
  // it counts for the duplicate check and is refused without --save-clipboard.
  std::optional<PathFormat> format;
};

// Takes one argument (and the value of --format, which may be the next one);
// `at` is left on the last argument used.
std::expected<void, std::string> take(std::span<const std::string> args, std::size_t& at,
                                      Seen& seen) {
  const std::string_view arg = args[at];
  auto flag = [&](bool& field) -> std::expected<void, std::string> {
    if (field) return std::unexpected(given_twice(arg));
    field = true;
    return {};
  };
  if (arg == "--save-clipboard") return flag(seen.save);
  if (arg == "--version") return flag(seen.version);
  if (arg == "--no-copy") return flag(seen.no_copy);
  if (arg == "--verbose") return flag(seen.verbose);

  std::optional<std::string_view> value;
  if (arg == kFormatOption) {
    if (at + 1 == args.size()) {
      return std::unexpected(fmt::format("option '--format' needs a value: {}", kFormatNames));
    }
    value = args[++at];
  } else if (arg.starts_with("--format=")) {
    value = arg.substr(kFormatOption.size() + 1);
  }
  if (!value) return std::unexpected(fmt::format("unexpected argument '{}'", arg));
  if (seen.format) return std::unexpected(given_twice(kFormatOption));
  auto format = format_named(*value);
  if (!format) return std::unexpected(format.error());
  seen.format = *format;
  return {};
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") return CommandLine{.mode = ProgramMode::Help};
  }
  Seen seen;
  for (std::size_t at = 0; at < args.size(); ++at) {
    if (auto taken = take(args, at, seen); !taken) return std::unexpected(taken.error());
  }
  if (seen.version) {
    if (args.size() != 1) return std::unexpected("--version takes no other argument");
    return CommandLine{.mode = ProgramMode::Version};
  }
  if (!seen.save) {
    if (seen.no_copy || seen.format || seen.verbose) {
      return std::unexpected("--no-copy, --format and --verbose go with --save-clipboard");
    }
    return CommandLine{};
  }
  return CommandLine{.mode = ProgramMode::SaveClipboard,
                     .save = {.format = seen.format.value_or(PathFormat::Path),
                              .copy = seen.no_copy ? ClipboardCopy::Skip : ClipboardCopy::Copy,
                              .log = seen.verbose ? LogLines::Verbose : LogLines::Quiet}};
}

std::string usage_text(std::string_view program) {
  return fmt::format(
      "Usage: {0} [--help | --version]\n"
      "       {0} --save-clipboard [--no-copy] [--verbose]\n"
      "           [--format path|markdown|windows|wsl|at|quoted]\n",
      program);
}

std::string save_clipboard_help() {
  return "--save-clipboard  Stores the picture that is on the clipboard now, as a capture\n"
         "                  would (same settings, name and checks), prints the stored file's\n"
         "                  path on standard output, puts the same text on the clipboard and\n"
         "                  exits. No window, tray or hotkey; the settings file is only read,\n"
         "                  so it runs beside a running tovik. It prints nothing else.\n"
         "  --no-copy       Leaves the clipboard as it is.\n"
         "  --verbose       Also writes the log lines, on standard error.\n"
         "  --format F      path (default): the path a capture copies, the Linux path in\n"
         "                  WSL mode; markdown: ![screenshot](path); windows: the Windows\n"
         "                  path of the stored file (\\\\wsl$\\... in WSL mode); wsl: the\n"
         "                  path a WSL shell opens (the Linux path, or /mnt/c/... in\n"
         "                  Windows mode); at: @path; quoted: the path quoted for a shell.\n"
         "                  Exit code 0 when stored, 1 on failure (one line on standard\n"
         "                  error, e.g. \"no picture on the clipboard\"), 2 for bad arguments.\n";
}

}  // namespace tovik
