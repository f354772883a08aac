#include "core/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovik {
namespace {

using Args = std::vector<std::string>;

std::expected<CommandLine, std::string> parse(const Args& args) { return parse_command_line(args); }

CommandLine saving(PathFormat format, ClipboardCopy copy = ClipboardCopy::Copy) {
  return {.mode = ProgramMode::SaveClipboard, .save = {.format = format, .copy = copy}};
}

TEST(CommandLine, AcceptedArguments) {
  const struct {
    Args args;
    CommandLine expected;
  } cases[] = {
      {{}, {.mode = ProgramMode::Run}},
      {{"--version"}, {.mode = ProgramMode::Version}},
      {{"--help"}, {.mode = ProgramMode::Help}},
      {{"-h"}, {.mode = ProgramMode::Help}},
      {{"--save-clipboard", "--help"}, {.mode = ProgramMode::Help}},
      {{"--bogus", "-h"}, {.mode = ProgramMode::Help}},
      {{"--save-clipboard"}, saving(PathFormat::Path)},
      {{"--save-clipboard", "--no-copy"}, saving(PathFormat::Path, ClipboardCopy::Skip)},
      {{"--no-copy", "--save-clipboard"}, saving(PathFormat::Path, ClipboardCopy::Skip)},
      {{"--save-clipboard", "--format", "markdown"}, saving(PathFormat::Markdown)},
      {{"--save-clipboard", "--format=windows"}, saving(PathFormat::Windows)},
      {{"--format=path", "--save-clipboard"}, saving(PathFormat::Path)},
      {{"--save-clipboard", "--format", "windows", "--no-copy"},
       saving(PathFormat::Windows, ClipboardCopy::Skip)},
      {{"--save-clipboard", "--format=wsl"}, saving(PathFormat::Wsl)},
      {{"--save-clipboard", "--format", "at"}, saving(PathFormat::At)},
      {{"--save-clipboard", "--format", "quoted"}, saving(PathFormat::Quoted)},
      {{"--verbose", "--save-clipboard"},
       {.mode = ProgramMode::SaveClipboard, .save = {.log = LogLines::Verbose}}},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.args);
    ASSERT_TRUE(parsed) << ::testing::PrintToString(c.args) << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLine, RefusedArgumentsSayWhy) {
  const struct {
    Args args;
    std::string error;
  } cases[] = {
      {{"--bogus"}, "unexpected argument '--bogus'"},
      {{"--save-clipboard", "now"}, "unexpected argument 'now'"},
      {{"--save-clipboard", "--save-clipboard"}, "option '--save-clipboard' given more than once"},
      {{"--save-clipboard", "--no-copy", "--no-copy"}, "option '--no-copy' given more than once"},
      {{"--save-clipboard", "--format", "path", "--format=markdown"},
       "option '--format' given more than once"},
      {{"--save-clipboard", "--format"},
       "option '--format' needs a value: path, markdown, windows, wsl, at or quoted"},
      {{"--save-clipboard", "--format", "html"},
       "unknown format 'html' for --format: use path, markdown, windows, wsl, at or quoted"},
      {{"--save-clipboard", "--format="},
       "unknown format '' for --format: use path, markdown, windows, wsl, at or quoted"},
      {{"--save-clipboard", "--format", "PATH"},
       "unknown format 'PATH' for --format: use path, markdown, windows, wsl, at or quoted"},
      {{"--save-clipboard", "--verbose", "--verbose"}, "option '--verbose' given more than once"},
      {{"--no-copy"}, "--no-copy, --format and --verbose go with --save-clipboard"},
      {{"--format=path"}, "--no-copy, --format and --verbose go with --save-clipboard"},
      {{"--verbose"}, "--no-copy, --format and --verbose go with --save-clipboard"},
      {{"--version", "--save-clipboard"}, "--version takes no other argument"},
      {{"--version", "--version"}, "option '--version' given more than once"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.args);
    ASSERT_FALSE(parsed) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.error(), c.error) << ::testing::PrintToString(c.args);
  }
}

// The value after --format is taken as the value, even when it looks like an option.
TEST(CommandLine, FormatTakesTheNextArgumentAsItsValue) {
  auto parsed = parse({"--save-clipboard", "--format", "--no-copy"});
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(),
            "unknown format '--no-copy' for --format: use path, markdown, windows, wsl, at or "
            "quoted");
}

TEST(CommandLine, UsageAndHelpNameTheModeAndEveryOption) {
  const std::string usage = usage_text("tovik.exe");
  EXPECT_EQ(usage,
            "Usage: tovik.exe [--help | --version]\n"
            "       tovik.exe --save-clipboard [--no-copy] [--verbose]\n"
            "           [--format path|markdown|windows|wsl|at|quoted]\n");
  const std::string help = save_clipboard_help();
  for (const char* word : {"--save-clipboard", "--no-copy", "--verbose", "--format", "markdown",
                           "windows", "wsl:", "at:", "quoted:", "no picture on the clipboard"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace tovik
