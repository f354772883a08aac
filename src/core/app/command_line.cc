/*
 * Turns the argument list into a CommandLine or a one-line error, and builds the usage and help
 * texts. Parsing runs in two passes: the arguments are first collected one by one into a Seen
 * record, which catches unknown, repeated and incomplete options, and only then is the combination
 * judged, so the order of the arguments doesn't matter to those later checks. The name tables
 * serve both directions, from text to enum while parsing and back to text in an error.
 */
#include "app/command_line.h"

#include <fmt/format.h>

#include <optional>

namespace tovik {
namespace {

constexpr std::string_view kFormatOption = "--format";
// Shown in the errors for a missing or unknown value. Written by hand, so it has to change
// together with kFormats; kPathNames and kForms are tied in the same way.
constexpr std::string_view kFormatNames = "path, markdown, windows, wsl, at or quoted";
constexpr std::string_view kPathOption = "--path";
constexpr std::string_view kPathNames = "stored, wsl or windows";

struct NamedFormat {
  std::string_view name;
  PathFormat format;
};
constexpr NamedFormat kFormats[] = {
    {"path", PathFormat::Path},       {"markdown", PathFormat::Markdown},
    {"windows", PathFormat::Windows}, {"wsl", PathFormat::Wsl},
    {"at", PathFormat::At},           {"quoted", PathFormat::Quoted},
};

struct NamedForm {
  std::string_view name;
  PathForm form;
};
constexpr NamedForm kForms[] = {
    {"stored", PathForm::Stored},
    {"wsl", PathForm::Wsl},
    {"windows", PathForm::Windows},
};

std::string_view name_of(PathFormat format) {
  for (const NamedFormat& named : kFormats) {
    if (named.format == format) return named.name;
  }
  // Reached only by a value without a row in kFormats; every current enumerator has one.
  return "path";
}

std::string_view name_of(PathForm form) {
  for (const NamedForm& named : kForms) {
    if (named.form == form) return named.name;
  }
  return "stored";
}

// The match is exact and case-sensitive: "wsl" is found, while "WSL" and an empty name end in the
// error.
std::expected<PathFormat, std::string> format_named(std::string_view name) {
  for (const NamedFormat& named : kFormats) {
    if (named.name == name) return named.format;
  }
  return std::unexpected(
      fmt::format("unknown format '{}' for --format: use {}", name, kFormatNames));
}

std::expected<PathForm, std::string> form_named(std::string_view name) {
  for (const NamedForm& named : kForms) {
    if (named.name == name) return named.form;
  }
  return std::unexpected(fmt::format("unknown path '{}' for --path: use {}", name, kPathNames));
}

std::string given_twice(std::string_view option) {
  return fmt::format("option '{}' given more than once", option);
}

// What was seen, before the combination is checked.
struct Seen {
  bool save = false;
  bool paste = false;
  bool version = false;
  bool no_copy = false;
  bool verbose = false;
  // Empty means not given, which a default value could not tell apart from an explicit `--format
  // path`. The checks for options that need --save-clipboard rely on that difference.
  std::optional<PathFormat> format;
  std::optional<PathForm> path;
};

// The value of `option` in `args[at]` (`--option=value`) or in the next argument,
// which is then used up; absent when `args[at]` is not that option.
std::optional<std::expected<std::string_view, std::string>> value_of(
    std::string_view option, std::string_view names, std::span<const std::string> args,
    std::size_t& at) {
  const std::string_view arg = args[at];
  if (arg == option) {
    // Checked before `at` moves, so the read below stays inside `args`. Whatever comes next is
    // taken as the value, even another option: `--format --verbose` fails as the unknown format
    // '--verbose'.
    if (at + 1 == args.size()) {
      return std::unexpected(fmt::format("option '{}' needs a value: {}", option, names));
    }
    return std::string_view(args[++at]);
  }
  // The size test guards the index when `arg` is exactly as long as the option. The '=' test keeps
  // a longer word such as `--formats` from matching, so it ends as an unexpected argument.
  // `--format=` does match and yields an empty value, which the name lookup then refuses.
  if (arg.starts_with(option) && arg.size() > option.size() && arg[option.size()] == '=') {
    return arg.substr(option.size() + 1);
  }
  return std::nullopt;
}

// Parses `value` into `field`, which must not be set yet.
template <typename T, typename Parse>
std::expected<void, std::string> set_once(std::optional<T>& field, std::string_view option,
                                          std::string_view value, Parse parse) {
  // Tested before parsing, so a second use is reported as a repeat even if its value is unknown or
  // equals the first one.
  if (field) return std::unexpected(given_twice(option));
  auto parsed = parse(value);
  if (!parsed) return std::unexpected(parsed.error());
  field = *parsed;
  return {};
}

// Takes one argument (and the value of --format or --path, which may be the next
// one); `at` is left on the last argument used.
std::expected<void, std::string> take(std::span<const std::string> args, std::size_t& at,
                                      Seen& seen) {
  const std::string_view arg = args[at];
  // Sets a switch that may appear once; a repeat is an error rather than being ignored.
  auto flag = [&](bool& field) -> std::expected<void, std::string> {
    if (field) return std::unexpected(given_twice(arg));
    field = true;
    return {};
  };
  // Switches are compared whole, so a form with a value, such as `--verbose=1`, falls through to
  // the unexpected-argument error.
  if (arg == "--save-clipboard") return flag(seen.save);
  if (arg == "--paste-png") return flag(seen.paste);
  if (arg == "--version") return flag(seen.version);
  if (arg == "--no-copy") return flag(seen.no_copy);
  if (arg == "--verbose") return flag(seen.verbose);

  // Two layers: an empty optional means that the argument is some other option and the search goes
  // on, while an error inside it means that this option lacks its value.
  if (auto value = value_of(kFormatOption, kFormatNames, args, at)) {
    if (!*value) return std::unexpected(value->error());
    return set_once(seen.format, kFormatOption, **value, format_named);
  }
  if (auto value = value_of(kPathOption, kPathNames, args, at)) {
    if (!*value) return std::unexpected(value->error());
    return set_once(seen.path, kPathOption, **value, form_named);
  }
  return std::unexpected(fmt::format("unexpected argument '{}'", arg));
}

// `--format wsl` and `--format windows` name a form of the path themselves: beside a
// `--path` that names another one, either would be ignored.
std::expected<void, std::string> check_form(const Seen& seen) {
  if (!seen.format || !seen.path) return {};
  std::optional<PathForm> named;
  if (*seen.format == PathFormat::Wsl) named = PathForm::Wsl;
  if (*seen.format == PathFormat::Windows) named = PathForm::Windows;
  // `--format wsl --path wsl` passes because both agree, and `--format markdown --path wsl`
  // because markdown names no form. `--format wsl --path stored` is refused, although stored is
  // also the default when --path is absent.
  if (!named || *named == *seen.path) return {};
  return std::unexpected(fmt::format(
      "--format {} and --path {} ask for different paths: use --path with --format path, "
      "markdown, at or quoted",
      name_of(*seen.format), name_of(*seen.path)));
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string> args) {
  // A pass of its own before any checking, so help wins over every error. It also looks at option
  // values: `--format -h` asks for help.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") return CommandLine{.mode = ProgramMode::Help};
  }
  Seen seen;
  // `take` may advance `at` over a separate value; the increment then steps to the next unread
  // argument.
  for (std::size_t at = 0; at < args.size(); ++at) {
    if (auto taken = take(args, at, seen); !taken) return std::unexpected(taken.error());
  }
  if (seen.version) {
    // Counting the raw arguments covers every other option at once; a repeated --version has
    // already failed in `take`.
    if (args.size() != 1) return std::unexpected("--version takes no other argument");
    return CommandLine{.mode = ProgramMode::Version};
  }
  if (seen.save && seen.paste) {
    return std::unexpected("--save-clipboard and --paste-png cannot be used together");
  }
  if (seen.paste) {
    if (seen.no_copy || seen.format || seen.path) {
      return std::unexpected(
          "--paste-png stores nothing: --no-copy, --format and --path go "
          "with --save-clipboard");
    }
    return CommandLine{.mode = ProgramMode::PastePng,
                       .save = {.log = seen.verbose ? LogLines::Verbose : LogLines::Quiet}};
  }
  // From here on neither mode was asked for, so only an empty argument list gets through, giving
  // the default Run mode.
  if (!seen.save) {
    if (seen.no_copy || seen.format || seen.path) {
      return std::unexpected("--no-copy, --format and --path go with --save-clipboard");
    }
    if (seen.verbose) return std::unexpected("--verbose goes with --save-clipboard or --paste-png");
    return CommandLine{};
  }
  // Needed only in this mode, since the others have already refused --format and --path.
  if (auto form = check_form(seen); !form) return std::unexpected(form.error());
  return CommandLine{.mode = ProgramMode::SaveClipboard,
                     .save = {.format = seen.format.value_or(PathFormat::Path),
                              .path = seen.path.value_or(PathForm::Stored),
                              .copy = seen.no_copy ? ClipboardCopy::Skip : ClipboardCopy::Copy,
                              .log = seen.verbose ? LogLines::Verbose : LogLines::Quiet}};
}

// The format has to be asked first: `--format wsl` alone leaves `path` at its default Stored, yet
// the result must be Wsl.
PathForm printed_form(const SaveClipboardOptions& options) {
  switch (options.format) {
    case PathFormat::Wsl:
      return PathForm::Wsl;
    case PathFormat::Windows:
      return PathForm::Windows;
    // Listed one by one without a default, so a compiler that warns about unhandled enumerators
    // can point here when a format is added.
    case PathFormat::Path:
    case PathFormat::Markdown:
    case PathFormat::At:
    case PathFormat::Quoted:
      break;
  }
  return options.path;
}

std::string usage_text(std::string_view program) {
  return fmt::format(
      "Usage: {0} [--help | --version]\n"
      "       {0} --save-clipboard [--no-copy] [--verbose]\n"
      "           [--format path|markdown|windows|wsl|at|quoted]\n"
      "           [--path stored|wsl|windows]\n"
      "       {0} --paste-png [--verbose] > picture.png\n",
      program);
}

// The defaults named in this text repeat the fallbacks in `parse_command_line` and have to change
// with them. It is returned as it stands, not passed through fmt, so a brace in it would need no
// doubling.
std::string save_clipboard_help() {
  return "--save-clipboard  Stores the picture that is on the clipboard now, as a capture\n"
         "                  would (same settings, name and checks), prints the stored file's\n"
         "                  path on standard output, puts the same text in the picture's\n"
         "                  place on the clipboard and exits. No window, tray or hotkey; the\n"
         "                  settings file is only read, so it runs beside a running tovik.\n"
         "                  It prints nothing else.\n"
         "  --no-copy       Leaves the clipboard (and its picture) as it is.\n"
         "  --verbose       Also writes the log lines, on standard error.\n"
         "  --path P        Which path: stored (default): the one a capture copies, the\n"
         "                  Linux path in WSL mode, the Windows path in Windows mode; wsl:\n"
         "                  the path a WSL shell opens (the Linux path, or /mnt/c/... in\n"
         "                  Windows mode); windows: the Windows path of the stored file\n"
         "                  (\\\\wsl$\\... in WSL mode).\n"
         "  --format F      What is printed around it: path (default): the path alone;\n"
         "                  markdown: ![screenshot](path); at: @path; quoted: the path\n"
         "                  quoted for a POSIX shell. wsl and windows: the path alone in\n"
         "                  that form, as --path wsl and --path windows.\n"
         "                  Exit code 0 when stored, 1 on failure (one line on standard\n"
         "                  error, e.g. \"no picture on the clipboard\"), 2 for bad arguments.\n"
         "\n"
         "--paste-png       Writes the clipboard's picture to standard output as PNG bytes,\n"
         "                  read and checked as a capture reads it, for a program that\n"
         "                  reads a picture from a command. Nothing is stored and the\n"
         "                  clipboard stays as it is; refused (exit code 2) when standard\n"
         "                  output is a terminal. --verbose adds the log lines on standard\n"
         "                  error. Exit code 0 when written, 1 on failure.\n";
}

}  // namespace tovik
