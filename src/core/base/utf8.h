// UTF-8 and UTF-16 text helpers shared by the settings reader, the default
// detection and the platform layers, and the one ASCII case rule. No locale is
// involved: the rules are the Unicode ones, so results do not depend on the machine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

/// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

/// Decodes UTF-8, replacing each ill-formed sequence (maximal subpart) by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// Decodes UTF-16LE code units (low byte first); a lone surrogate becomes U+FFFD and
/// an odd byte left over at the end is dropped.
std::string utf16le_lossy(std::string_view bytes);

/// True for code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

/// Removes White_Space characters at both ends of UTF-8 text. Bytes that are not
/// well-formed UTF-8 count as non-space and stay.
std::string_view trim_unicode(std::string_view text);

/// Splits UTF-8 text at runs of White_Space; no empty words.
std::vector<std::string_view> split_unicode_words(std::string_view text);

/// The ASCII letter in lower case; every other byte as it is. Names the system compares
/// without case (drive letters, the share's server, URL schemes, keywords) are ASCII,
/// and a locale must not change the answer.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `text` with its ASCII letters in lower case.
std::string ascii_lowercase(std::string_view text);

/// True when `a` and `b` differ at most in the case of ASCII letters.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

/// True when `text` begins with `prefix` but for the case of ASCII letters.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

/// How much of a user's value a message quotes, in characters.
inline constexpr std::size_t kQuotedValueChars = 80;
/// A path is quoted whole up to the longest classic Windows path.
inline constexpr std::size_t kQuotedPathChars = 260;

/// A user's value as a message quotes it: whole when it has at most `max_chars`
/// characters, else its first `max_chars` characters and "…". The cut falls between
/// two characters (each ill-formed byte counts as one), so the text stays as valid
/// as the value was; the work is bounded by the cut, not by the value's length.
std::string quoted_value(std::string_view value, std::size_t max_chars = kQuotedValueChars);

/// How much text a block on the screen takes: lines of at most `columns` code points,
/// at most `lines` of them.
struct TextBlock {
  std::size_t columns = 80;
  std::size_t lines = 8;
};

/// `text` made to fit `block` whatever it holds: ill-formed bytes and control characters
/// (but line breaks; a tab is a space) become U+FFFD, each line is wrapped at white space
/// (a word longer than a line is broken) and, when more lines would come than the block
/// holds, the last one kept ends with "…". Lines are joined by "\n".
std::string fit_text_block(std::string_view text, TextBlock block);

}  // namespace tovik
