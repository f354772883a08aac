/*
 * Builds random prose, source-like lines and terminal output from fixed word tables. Small pieces
 * feed larger ones: `word` supplies `sentence`, `title` and `identifier`, which in turn fill the
 * spans of a line, each tagged with a tone. `code_line` and `terminal_line` draw one number to
 * choose the kind of line and then draw its contents. Everything takes its numbers from the single
 * generator in `TextSource`, so adding, dropping or moving one draw changes all the text that
 * follows for that seed.
 */
#include "text.h"

#include <array>
#include <cctype>
#include <string_view>

namespace tovik::corpus {
namespace {

// The size also sets the range of the draw in `word`, so changing it alters the text of every
// seed. Keep the number in step with the list: with too few entries the rest would be empty words,
// without a compile error.
constexpr std::array<std::string_view, 120> kWords = {
    "the",      "of",      "and",      "to",      "in",       "is",       "that",     "for",
    "it",       "as",      "with",     "on",      "be",       "by",       "this",     "are",
    "from",     "or",      "at",       "an",      "which",    "when",     "each",     "more",
    "time",     "file",    "path",     "window",  "screen",   "picture",  "buffer",   "value",
    "request",  "server",  "client",   "render",  "layout",   "thread",   "queue",    "cache",
    "stream",   "header",  "module",   "engine",  "frame",    "pixel",    "colour",   "image",
    "result",   "error",   "status",   "config",  "setting",  "option",   "record",   "store",
    "index",    "table",   "column",   "row",     "event",    "handler",  "signal",   "socket",
    "process",  "memory",  "network",  "device",  "driver",   "kernel",   "system",   "service",
    "update",   "build",   "release",  "version", "package",  "library",  "project",  "source",
    "simple",   "fast",    "small",    "large",   "early",    "later",    "first",    "last",
    "open",     "close",   "read",     "write",   "start",    "stop",     "check",    "keep",
    "mountain", "river",   "morning",  "evening", "garden",   "harbour",  "journey",  "village",
    "quietly",  "between", "without",  "through", "because",  "although", "whenever", "together",
    "measure",  "compare", "describe", "explain", "consider", "remember", "discover", "follow",
};

constexpr std::array<std::string_view, 16> kKeywords = {
    "if",     "for",  "while", "return", "const", "auto",   "static", "constexpr",
    "switch", "case", "break", "else",   "using", "struct", "class",  "template",
};

constexpr std::array<std::string_view, 14> kTypes = {
    "int",         "bool",        "std::string",  "std::size_t", "std::uint32_t",
    "double",      "std::vector", "Frame",        "RenderQueue", "std::span",
    "const char*", "Status",      "std::uint8_t", "Settings",
};

constexpr std::array<std::string_view, 10> kHosts = {"dev",   "build-01", "wsl", "box",   "ci",
                                                     "atlas", "mercury",  "lab", "node7", "pi"};

std::string capitalised(std::string s) {
  // `toupper` is undefined for negative values, which a plain `char` can hold, hence the cast. The
  // check for empty lets `sentence` accept zero words.
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

std::size_t line_length(const Line& line) {
  std::size_t n = 0;
  for (const auto& s : line) n += s.text.size();
  return n;
}

std::string TextSource::word() { return std::string(kWords[below(kWords.size())]); }

std::string TextSource::sentence(int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    // Draws only between words, where a comma comes up 8 % of the time.
    if (i > 0) s += chance(8) ? ", " : " ";
    s += word();
  }
  // The second draw happens only when the first fails, so 85 % of sentences end in a full stop and
  // 7.5 % each in a question mark or a colon.
  return capitalised(s) + (chance(85) ? "." : chance(50) ? "?" : ":");
}

std::string TextSource::title(int words) {
  std::string s;
  for (int i = 0; i < words; ++i) s += (i ? " " : "") + capitalised(word());
  return s;
}

std::string TextSource::identifier() {
  std::string s = word();
  // The count is drawn once, when the loop starts, and is 0 to 2, so a name has one to three words
  // joined by underscores.
  for (int parts = static_cast<int>(below(3)); parts > 0; --parts) s += "_" + word();
  return s;
}

std::string TextSource::file_name() {
  static constexpr std::array<std::string_view, 8> kExt = {".cc", ".h",   ".py", ".json",
                                                           ".md", ".txt", ".sh", ".png"};
  return identifier() + std::string(kExt[below(kExt.size())]);
}

Line TextSource::code_line(int depth) {
  // The indent is a span of its own, and is empty at depth 0. `depth` must not be negative:
  // converted to `std::size_t` it would ask for a gigantic string.
  Line line{{std::string(static_cast<std::size_t>(depth) * 2, ' '), Tone::Plain}};
  // One draw, tested against rising limits, sets the shares: 12 % comments, 18 % conditions, 25 %
  // declarations, 20 % calls, 13 % returns and 12 % closing braces. Moving one limit changes the
  // shares on both sides of it. Lines know nothing of each other, so braces need not balance.
  const std::uint32_t kind = below(100);
  if (kind < 12) {
    // `below(8)` is 0 to 7, so a comment has 3 to 10 words.
    line.push_back({"// " + sentence(3 + static_cast<int>(below(8))), Tone::Comment});
  } else if (kind < 30) {
    line.push_back({std::string(kKeywords[below(kKeywords.size())]), Tone::Keyword});
    line.push_back({" (", Tone::Punctuation});
    line.push_back({identifier(), Tone::Plain});
    line.push_back({chance(50) ? " < " : " == ", Tone::Punctuation});
    line.push_back({std::to_string(below(4096)), Tone::Number});
    line.push_back({") {", Tone::Punctuation});
  } else if (kind < 55) {
    line.push_back({"const ", Tone::Keyword});
    line.push_back({std::string(kTypes[below(kTypes.size())]), Tone::Type});
    line.push_back({" " + identifier() + " = ", Tone::Plain});
    line.push_back({identifier(), Tone::Function});
    line.push_back({"(", Tone::Punctuation});
    line.push_back({identifier(), Tone::Plain});
    // Half of the declarations pass a second argument, a quoted sentence of 2 to 5 words.
    if (chance(50))
      line.push_back({", \"" + sentence(2 + static_cast<int>(below(4))) + "\"", Tone::String});
    line.push_back({");", Tone::Punctuation});
  } else if (kind < 75) {
    line.push_back({identifier() + "." + identifier(), Tone::Plain});
    line.push_back({"(", Tone::Punctuation});
    line.push_back({std::to_string(below(100000)), Tone::Number});
    line.push_back({", ", Tone::Punctuation});
    line.push_back({identifier(), Tone::Plain});
    line.push_back({");", Tone::Punctuation});
    if (chance(30)) line.push_back({"  // " + sentence(3), Tone::Comment});
  } else if (kind < 88) {
    line.push_back({"return ", Tone::Keyword});
    line.push_back({identifier(), Tone::Function});
    line.push_back({"(" + identifier() + ");", Tone::Punctuation});
  } else {
    line.push_back({"}", Tone::Punctuation});
  }
  return line;
}

Line TextSource::shell_prompt() {
  static constexpr std::array<std::string_view, 8> kCommands = {"ls -l --color",
                                                                "cmake --build build -j2",
                                                                "git log --oneline",
                                                                "make test",
                                                                "grep -rn",
                                                                "journalctl -f",
                                                                "cat",
                                                                "python3 run.py"};
  return {{"me@" + std::string(kHosts[below(kHosts.size())]), Tone::Function},
          {":", Tone::Plain},
          {"~/src/" + identifier(), Tone::Keyword},
          {"$ ", Tone::Plain},
          {std::string(kCommands[below(kCommands.size())]) + " " + file_name(), Tone::Plain}};
}

Line TextSource::listing_line() {
  static constexpr std::array<std::string_view, 4> kModes = {"-rw-r--r--", "-rwxr-xr-x",
                                                             "drwxr-xr-x", "lrwxrwxrwx"};
  // The same index picks the permissions and, below, the tone, so the order of `kModes` is tied to
  // those cases: 1 is an executable file, 2 a directory and 3 a link. The file name is drawn
  // separately, so its extension need not suit the mode.
  const std::uint32_t mode = below(kModes.size());
  char meta[64];
  // The padded fields make this 31 characters for any draw, well within the buffer. Days stop at
  // 28.
  std::snprintf(meta, sizeof meta, " 1 me me %8u Jan %2u %02u:%02u ", below(9000000), 1 + below(28),
                below(24), below(60));
  const Tone tone = mode == 1   ? Tone::Function
                    : mode == 2 ? Tone::Keyword
                    : mode == 3 ? Tone::Accent
                                : Tone::Plain;
  return {{std::string(kModes[mode]), Tone::Dim}, {meta, Tone::Plain}, {file_name(), tone}};
}

Line TextSource::compiler_line() {
  // Drawn once and kept, so that the label and its tone agree.
  const bool warning = chance(60);
  return {{"src/" + file_name() + ":" + std::to_string(1 + below(900)) + ":" +
               std::to_string(1 + below(80)) + ": ",
           Tone::Plain},
          {warning ? "warning: " : "error: ", warning ? Tone::Type : Tone::String},
          {sentence(4 + static_cast<int>(below(6))), Tone::Plain},
          {" [-W" + word() + "]", Tone::Dim}};
}

Line TextSource::log_line() {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u.%03u ", below(24), below(60), below(60),
                below(1000));
  char hash[16];
  // The limit is 2^28, so the largest value is fffffff and the field is always exactly seven
  // digits wide.
  std::snprintf(hash, sizeof hash, "%07x ", below(0x10000000));
  return chance(50)
             ? Line{{stamp, Tone::Dim},
                    {chance(80) ? "INFO " : "ERROR ", chance(80) ? Tone::Number : Tone::String},
                    {sentence(5 + static_cast<int>(below(8))), Tone::Plain}}
             : Line{{hash, Tone::Type}, {sentence(4 + static_cast<int>(below(7))), Tone::Plain}};
}

Line TextSource::terminal_line(int width_chars) {
  // The shares are 10 % prompts, 30 % listings, 20 % compiler messages and 40 % log lines. Only
  // the chosen function runs, so the others use up no numbers.
  const std::uint32_t kind = below(100);
  Line line = kind < 10   ? shell_prompt()
              : kind < 40 ? listing_line()
              : kind < 60 ? compiler_line()
                          : log_line();
  // Cut to the terminal's width, as the terminal wraps nothing here.
  std::size_t left = static_cast<std::size_t>(width_chars);
  // Each span is cut to what is left before its size is subtracted, so `left` cannot wrap below
  // zero. With a width of 10 and spans of 6 and 8, the second is cut to 4; any later ones become
  // empty but stay in the line. The width counts bytes, which equal characters here because the
  // text is plain ASCII.
  for (auto& s : line) {
    if (s.text.size() > left) s.text.resize(left);
    left -= s.text.size();
  }
  return line;
}

}  // namespace tovik::corpus
