/*
 * Checks the command line parser through tables of arguments paired with either the full parsed
 * record or the exact refusal text. Each row goes through the same small parse helper, and
 * accepted rows build their expected record with the saving helpers. Further tests cover how
 * format and path options combine into the form that is printed, and what the usage and help texts
 * mention. The refusal texts are compared word for word, so rewording a message in the parser
 * means changing its rows here.
 */
#include "core/app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovik {
namespace {

using Args = std::vector<std::string>;

// Takes the vector type by name, so that a test can pass a braced list of strings directly.
std::expected<CommandLine, std::string> parse(const Args& args) { return parse_command_line(args); }

// The expected record for a save; fields not named here keep their defaults, so a row also checks
// that options it doesn't give stay untouched. Only this overload has a default second argument.
// Giving the other one a default too would make saving(format) ambiguous.
CommandLine saving(PathFormat format, ClipboardCopy copy = ClipboardCopy::Copy) {
  return {.mode = ProgramMode::SaveClipboard, .save = {.format = format, .copy = copy}};
}

// Chosen by the type of the second argument: a PathForm sets the path and leaves copying at its
// default.
CommandLine saving(PathFormat format, PathForm path) {
  return {.mode = ProgramMode::SaveClipboard, .save = {.format = format, .path = path}};
}

TEST(CommandLine, AcceptedArguments) {
  // Help wins over everything beside it, even an unknown option: "--bogus -h" is accepted, while
  // "--bogus" alone is refused in the next test. Options may come before or after the mode they
  // belong to, and a value may follow as the next argument or after "=". The verbose setting lives
  // in the save options even when the mode is PastePng.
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
      // The path's form beside what is printed around it, in either spelling and order.
      {{"--save-clipboard", "--path", "stored"}, saving(PathFormat::Path, PathForm::Stored)},
      {{"--save-clipboard", "--path=wsl"}, saving(PathFormat::Path, PathForm::Wsl)},
      {{"--path", "windows", "--save-clipboard"}, saving(PathFormat::Path, PathForm::Windows)},
      {{"--save-clipboard", "--path", "wsl", "--format", "quoted"},
       saving(PathFormat::Quoted, PathForm::Wsl)},
      {{"--save-clipboard", "--format=at", "--path=wsl"}, saving(PathFormat::At, PathForm::Wsl)},
      {{"--save-clipboard", "--format", "markdown", "--path", "windows"},
       saving(PathFormat::Markdown, PathForm::Windows)},
      {{"--save-clipboard", "--format", "quoted", "--path", "stored"},
       saving(PathFormat::Quoted, PathForm::Stored)},
      // --format wsl and windows are a --path of their own: the same --path agrees.
      {{"--save-clipboard", "--format", "wsl", "--path", "wsl"},
       saving(PathFormat::Wsl, PathForm::Wsl)},
      {{"--save-clipboard", "--path", "windows", "--format=windows"},
       saving(PathFormat::Windows, PathForm::Windows)},
      {{"--paste-png"}, {.mode = ProgramMode::PastePng}},
      {{"--verbose", "--paste-png"},
       {.mode = ProgramMode::PastePng, .save = {.log = LogLines::Verbose}}},
      {{"--paste-png", "-h"}, {.mode = ProgramMode::Help}},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.args);
    // The message after << is evaluated only when the check fails, so error() is called only when
    // there is an error to read. Stopping here also keeps *parsed below from being used without a
    // value.
    ASSERT_TRUE(parsed) << ::testing::PrintToString(c.args) << ": " << parsed.error();
    // Compares whole records instead of single fields, so an option that changes something besides
    // its own setting shows up too.
    EXPECT_EQ(*parsed, c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLine, RefusedArgumentsSayWhy) {
  // Several rows fix which complaint comes first. "--version --version" is reported as a repeat,
  // not as "takes no other argument", and "--path= --format=at" is refused for the empty path
  // although the format is good. The two spellings count as one option, so "--format path
  // --format=markdown" is a repeat. A trailing "--format" lacks a value, whereas "--format=" has
  // an empty one and is refused as unknown. Values are case-sensitive, and "--pathwsl" is not read
  // as "--path" with a value.
  const struct {
    Args args;
    // The complete message, including the offending argument as it was typed.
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
      {{"--no-copy"}, "--no-copy, --format and --path go with --save-clipboard"},
      {{"--format=path"}, "--no-copy, --format and --path go with --save-clipboard"},
      {{"--path", "wsl"}, "--no-copy, --format and --path go with --save-clipboard"},
      {{"--verbose"}, "--verbose goes with --save-clipboard or --paste-png"},
      {{"--version", "--save-clipboard"}, "--version takes no other argument"},
      {{"--version", "--paste-png"}, "--version takes no other argument"},
      {{"--version", "--version"}, "option '--version' given more than once"},
      {{"--save-clipboard", "--path"}, "option '--path' needs a value: stored, wsl or windows"},
      {{"--save-clipboard", "--path", "linux"},
       "unknown path 'linux' for --path: use stored, wsl or windows"},
      {{"--save-clipboard", "--path=", "--format=at"},
       "unknown path '' for --path: use stored, wsl or windows"},
      {{"--save-clipboard", "--path", "wsl", "--path=wsl"}, "option '--path' given more than once"},
      {{"--save-clipboard", "--pathwsl"}, "unexpected argument '--pathwsl'"},
      {{"--save-clipboard", "--formatquoted"}, "unexpected argument '--formatquoted'"},
      // Two forms asked for at once: neither wins silently.
      {{"--save-clipboard", "--format", "wsl", "--path", "windows"},
       "--format wsl and --path windows ask for different paths: use --path with --format "
       "path, markdown, at or quoted"},
      {{"--save-clipboard", "--path=wsl", "--format=windows"},
       "--format windows and --path wsl ask for different paths: use --path with --format "
       "path, markdown, at or quoted"},
      {{"--save-clipboard", "--format", "wsl", "--path", "stored"},
       "--format wsl and --path stored ask for different paths: use --path with --format "
       "path, markdown, at or quoted"},
      {{"--save-clipboard", "--paste-png"},
       "--save-clipboard and --paste-png cannot be used together"},
      {{"--paste-png", "--paste-png"}, "option '--paste-png' given more than once"},
      {{"--paste-png", "--no-copy"},
       "--paste-png stores nothing: --no-copy, --format and --path go with --save-clipboard"},
      {{"--paste-png", "--format", "quoted"},
       "--paste-png stores nothing: --no-copy, --format and --path go with --save-clipboard"},
      {{"--path=wsl", "--paste-png"},
       "--paste-png stores nothing: --no-copy, --format and --path go with --save-clipboard"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.args);
    // Ends the test if the arguments were accepted, since error() may only be called on a refused
    // result.
    ASSERT_FALSE(parsed) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.error(), c.error) << ::testing::PrintToString(c.args);
  }
}

// The value after --format is taken as the value, even when it looks like an option.
TEST(CommandLine, FormatTakesTheNextArgumentAsItsValue) {
  // "--no-copy" is used up as the format's value, so the complaint is about an unknown format.
  // Treating it as an option instead would give "needs a value", which hides what was actually
  // read.
  auto parsed = parse({"--save-clipboard", "--format", "--no-copy"});
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(),
            "unknown format '--no-copy' for --format: use path, markdown, windows, wsl, at or "
            "quoted");
}

// Every --format keeps the form it always printed; --path chooses the form only for
// the formats that do not name one.
TEST(CommandLine, ThePrintedFormOfEachFormatAndPath) {
  // Without --path, only the wsl and windows formats change the form; the others print the stored
  // path. An explicit --path then decides for those others: "--path wsl --format markdown" gives
  // Wsl, where markdown alone gives Stored. Combinations that disagree, such as format wsl with
  // path windows, never get this far because the parser refuses them.
  const struct {
    Args args;
    PathForm form;
  } cases[] = {
      {{}, PathForm::Stored},
      {{"--format", "path"}, PathForm::Stored},
      {{"--format", "markdown"}, PathForm::Stored},
      {{"--format", "at"}, PathForm::Stored},
      {{"--format", "quoted"}, PathForm::Stored},
      {{"--format", "wsl"}, PathForm::Wsl},
      {{"--format", "windows"}, PathForm::Windows},
      {{"--path", "wsl"}, PathForm::Wsl},
      {{"--path", "wsl", "--format", "markdown"}, PathForm::Wsl},
      {{"--path", "windows", "--format", "quoted"}, PathForm::Windows},
      {{"--path", "stored", "--format", "at"}, PathForm::Stored},
      {{"--path", "wsl", "--format", "wsl"}, PathForm::Wsl},
  };
  for (const auto& c : cases) {
    Args args = c.args;
    // Format and path are refused without --save-clipboard, so it is added to every row here. The
    // row itself is const, hence the copy.
    args.insert(args.begin(), "--save-clipboard");
    auto parsed = parse(args);
    ASSERT_TRUE(parsed) << ::testing::PrintToString(args) << ": " << parsed.error();
    // Asks for the form through printed_form, not the path field, because a format such as wsl
    // settles the form without any --path being given.
    EXPECT_EQ(printed_form(parsed->save), c.form) << ::testing::PrintToString(args);
  }
}

TEST(CommandLine, UsageAndHelpNameTheModeAndEveryOption) {
  // The program name is passed in and must appear on each of the three usage lines, so any other
  // name would change all of them.
  const std::string usage = usage_text("tovik.exe");
  EXPECT_EQ(usage,
            "Usage: tovik.exe [--help | --version]\n"
            "       tovik.exe --save-clipboard [--no-copy] [--verbose]\n"
            "           [--format path|markdown|windows|wsl|at|quoted]\n"
            "           [--path stored|wsl|windows]\n"
            "       tovik.exe --paste-png [--verbose] > picture.png\n");
  const std::string help = save_clipboard_help();
  // The help is only searched for key words, so its wording can change freely while an option left
  // out is still noticed. The entries with a colon, such as "at:", look for the format's own
  // explanation; a bare "at" would also match inside words like "format".
  for (const char* word : {"--save-clipboard", "--no-copy", "--verbose", "--format", "markdown",
                           "windows", "wsl:", "at:", "quoted:", "no picture on the clipboard",
                           "--path", "stored", "--paste-png", "terminal"}) {
    // An EXPECT, so that one run lists every word not found instead of stopping at the first.
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace tovik
