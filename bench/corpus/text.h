// Deterministic text for the screenshot corpus: prose, source code with its
// syntax classes, and terminal sessions. Nothing here draws; the scenes do.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tovik::corpus {

/// What a piece of source or terminal text is, for the colour the scene gives it.
enum class Tone {
  Plain,
  Keyword,
  Type,
  Function,
  String,
  Number,
  Comment,
  Punctuation,
  Accent,
  Dim
};

/// A run of text of one tone.
struct Span {
  std::string text;
  Tone tone = Tone::Plain;
};

using Line = std::vector<Span>;

/// Seeded source of words and lines; the same seed gives the same text everywhere
/// (it draws raw numbers from mt19937, whose sequence the C++ standard fixes).
class TextSource {
 public:
  explicit TextSource(std::uint32_t seed) : rng_(seed) {}

  /// A number in [0, n).
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
  bool chance(std::uint32_t percent) { return below(100) < percent; }

  std::string word();
  /// `words` words with punctuation, the first one capitalised.
  std::string sentence(int words);
  /// A title of a few capitalised words.
  std::string title(int words);
  /// A file name such as "render_queue.cc".
  std::string file_name();
  /// One line of C++-like source at the given nesting depth.
  Line code_line(int depth);
  /// One line of a shell session: a prompt with a command, or a command's output.
  Line terminal_line(int width_chars);

 private:
  std::string identifier();
  Line shell_prompt();
  Line listing_line();
  Line compiler_line();
  Line log_line();

  std::mt19937 rng_;
};

/// The total length of a line's text in bytes.
std::size_t line_length(const Line& line);

}  // namespace tovik::corpus
