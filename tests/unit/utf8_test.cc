/*
 * Table-driven tests that fix what the text helpers return for well-formed, ill-formed and
 * borderline input. They go from checking and decoding bytes, through white space and ASCII case,
 * to shortening a value and wrapping text into a block of columns and lines. Expected text is
 * mostly written as byte escapes, so a row states the exact bytes that must come back. The tests
 * share only the replacement string R; every table is local to its test, and rows can be added or
 * reordered freely.
 */
#include "core/base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tovik {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD, what an ill-formed sequence becomes

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;
};

// Ill-formed input is replaced maximal subpart by maximal subpart, as the Unicode
// Standard's own example (its table 3-8) does it.
TEST(Utf8, ValidityAndLossyDecoding) {
  // How many R a row expects follows from where a sequence stops being possible. After F4 only 80
  // to 8F may follow, so in F4 90 80 80 each of the four bytes is replaced alone. F1 80 80 is a
  // good start that merely breaks off, so its three bytes become one R. Literals such as "a\xF5"
  // "b" are split because a hex escape would otherwise take in the following letter b.
  const Utf8Case cases[] = {
      {"empty", "", true, ""},
      {"ASCII", "plain text", true, "plain text"},
      {"two bytes", "caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"three bytes", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
      {"four bytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"last code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"overlong two bytes", "\xC0\xAF", false, R + R},
      {"overlong three bytes", "\xE0\x80\xAF", false, R + R + R},
      {"surrogate", "\xED\xA0\x80", false, R + R + R},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
      {"lead byte never used",
       "a\xF5"
       "b",
       false, "a" + R + "b"},
      {"lone continuation", "\x80", false, R},
      {"cut at the end", "x\xE2\x82", false, "x" + R},
      {"cut before the next character",
       "\xF0\x9F\x98"
       "a",
       false, R + "a"},
      {"the standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const Utf8Case& c : cases) {
    // Adds the row's name to a failure message, as the EXPECT lines alone would not tell which row
    // failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  }
}

TEST(Utf8, Utf16LittleEndianDecoding) {
  // Rows with a zero byte give an explicit length, since a plain literal would end at the first
  // zero. The pair 3D D8 00 DE is D83D DE00, that is 0x10000 + (0x3D << 10) + 0x200 = U+1F600. An
  // unpaired surrogate costs only its own unit, so the letter after it survives, while an odd last
  // byte is dropped without a replacement.
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII", std::string("a\0b\0", 4), "ab"},
      {"one unit", "\xAC\x20", "\xE2\x82\xAC"},
      {"surrogate pair", std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
      {"high surrogate at the end", "\x3D\xD8", R},
      {"high surrogate before a letter",
       std::string("\x3D\xD8"
                   "a\0",
                   4),
       R + "a"},
      {"low surrogate alone",
       std::string("\x00\xDE"
                   "a\0",
                   4),
       R + "a"},
      {"odd byte at the end", std::string("a\0b", 3), "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16le_lossy(c.bytes), c.text);
  }
}

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
  // The false rows are near misses: U+200B, U+2060 and U+FEFF are invisible but lack the property,
  // and U+1FFF sits just below the run that starts at U+2000.
  const struct {
    char32_t c;
    bool space;
  } cases[] = {
      {U' ', true},    {U'\t', true},   {U'\n', true},   {U'\r', true},     {0x0B, true},
      {0x0C, true},    {0x85, true},    {0xA0, true},    {0x1680, true},    {0x2000, true},
      {0x200A, true},  {0x2028, true},  {0x2029, true},  {0x202F, true},    {0x205F, true},
      {0x3000, true},  {U'a', false},   {0x00, false},   {0x180E, false},   {0x200B, false},
      {0x2060, false}, {0xFEFF, false}, {0x1FFF, false}, {0x10FFFF, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_unicode_white_space(c.c), c.space) << std::hex << static_cast<unsigned>(c.c);
  }
}

TEST(Utf8, TrimmingAndSplittingAtWhiteSpace) {
  // Trimming touches the two ends only, and a run of spaces yields no empty word. In the last row
  // C2 and A0 would together be a no-break space; parted by a blank they are two ill-formed bytes,
  // and both must survive as words.
  const struct {
    const char* name;
    std::string text;
    std::string trimmed;
    std::vector<std::string> words;
  } cases[] = {
      {"empty", "", "", {}},
      {"only spaces", " \t\n", "", {}},
      {"ASCII spaces", "  a  b\tc ", "a  b\tc", {"a", "b", "c"}},
      {"wide spaces",
       "\xE3\x80\x80one\xE2\x80\x83two\xC2\xA0",
       "one\xE2\x80\x83two",
       {"one", "two"}},
      {"zero-width space is a letter", "\xE2\x80\x8B", "\xE2\x80\x8B", {"\xE2\x80\x8B"}},
      {"ill-formed bytes are not space", " \xC2 \xA0 ", "\xC2 \xA0", {"\xC2", "\xA0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_unicode(c.text), c.trimmed);
    std::vector<std::string> words;
    // Copies each view into a string so that the result can be compared with the table's vector of
    // strings.
    for (std::string_view w : split_unicode_words(c.text)) words.emplace_back(w);
    EXPECT_EQ(words, c.words);
  }
}

TEST(Utf8, AsciiCaseIgnoresOnlyAsciiLetters) {
  // The characters [ @ ` { lie directly beside the letter ranges A-Z and a-z, so a range that is
  // off by one shows here.
  EXPECT_EQ(ascii_lowercase("WSL$ Ubuntu-22.04 \xC3\x84\xC3\xA4 [@`{"),
            "wsl$ ubuntu-22.04 \xC3\x84\xC3\xA4 [@`{");
  // "@" and "`", "[" and "{", and the last bytes 84 and A4 of the two umlauts each differ only in
  // bit 0x20, just as "A" and "a" do. Ignoring that bit without first checking for a letter would
  // make them equal.
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Ctrl+Alt+S", "ctrl+alt+s", true}, {"DEBUG", "debug", true}, {"", "", true},
      {"debug", "debugs", false},         {"@", "`", false},        {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},    {"wsl$", "wsl4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " " << c.b;
    // The swapped call matters for "debug" and "debugs": a comparison that runs over the first
    // argument's length only would pass in one order.
    EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " " << c.a;
  }
  EXPECT_TRUE(
      starts_with_ignoring_ascii_case("HTTPS://Tovik.Localhost/x", "https://tovik.localhost"));
  EXPECT_TRUE(starts_with_ignoring_ascii_case("abc", ""));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("ab", "abc"));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("xabc", "abc"));
}

TEST(Utf8, QuotedValueCutsBetweenCharacters) {
  const std::string ellipsis = "\xE2\x80\xA6";
  // Repeats a piece n times, so that rows can state their length in characters whatever the
  // piece's size in bytes.
  const auto times = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  // The limit of 80 counts characters, not bytes: 81 two-byte characters are 162 bytes and keep 80
  // of them, or 160 bytes, before the ellipsis. The ellipsis comes on top of the limit and appears
  // only when something was cut.
  const struct {
    const char* name;
    std::string value;
    std::string quoted;
  } cases[] = {
      {"empty", "", ""},
      {"exactly the limit", times("a", 80), times("a", 80)},
      {"one more", times("a", 81), times("a", 80) + ellipsis},
      {"two-byte characters", times("\xC3\xA9", 81), times("\xC3\xA9", 80) + ellipsis},
      {"four-byte characters at the edge", times("a", 79) + times("\xF0\x9F\x98\x80", 2),
       times("a", 79) + "\xF0\x9F\x98\x80" + ellipsis},
      // An ill-formed byte counts as one character and is kept as it was.
      {"ill-formed bytes", times("\xFF", 81), times("\xFF", 80) + ellipsis},
      {"a truncated sequence at the edge", times("a", 80) + "\xE2\x80", times("a", 80) + ellipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quoted_value(c.value), c.quoted);
  }
  EXPECT_EQ(quoted_value("abcdef", 3), "abc" + ellipsis);
}

TEST(Utf8, FittingTextIntoABlock) {
  const std::string E = "\xE2\x80\xA6";  // U+2026, where the text was cut
  // The block is given as columns, then lines. With {4, 3} there is room for 12 characters, so 14
  // letters are cut, and the last line gives up a column to the ellipsis: "ijk" plus one. In
  // "a\nb\nc\nd" the third line has room left, so the ellipsis follows the whole "c".
  const struct {
    const char* name;
    std::string text;
    TextBlock block;
    std::string fitted;
  } cases[] = {
      {"fits as it is", "a short reason", {14, 2}, "a short reason"},
      {"wrapped at the last space that fits", "one two three four", {9, 3}, "one two\nthree\nfour"},
      {"a run of spaces at the break goes", "one     two", {5, 2}, "one\ntwo"},
      {"a word longer than a line is broken", "abcdefghij", {4, 3}, "abcd\nefgh\nij"},
      {"and starts where the line has room", "ab cdefghij", {4, 4}, "ab c\ndefg\nhij"},
      {"cut at the last line", "abcdefghijklmn", {4, 3}, "abcd\nefgh\nijk" + E},
      {"cut after whole lines", "a\nb\nc\nd", {4, 3}, "a\nb\nc" + E},
      {"an empty line stays", "a\n\nb", {4, 3}, "a\n\nb"},
      {"CR LF and CR are line breaks", "a\r\nb\rc", {4, 3}, "a\nb\nc"},
      {"a tab is a space", "a\tb", {4, 1}, "a b"},
      {"controls cannot hide the text", std::string("\0a\x1b[2J", 6), {9, 1}, R + "a" + R + "[2J"},
      {"ill-formed bytes are replaced", "a\xC3", {4, 1}, "a" + R},
      {"columns count code points",
       "\xC3\xA9\xC3\xA9\xC3\xA9",
       {2, 2},
       "\xC3\xA9\xC3\xA9\n\xC3\xA9"},
      {"a block of nothing", "text", {0, 2}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fit_text_block(c.text, c.block), c.fitted);
  }
}

// A value of a megabyte in the text still makes a few lines.
TEST(Utf8, AHugeTextFitsItsBlock) {
  // The opening words and the quote take 11 columns, and the long word starts right there, which
  // leaves 69 of the 80 for x. The block is full long before the million line breaks are reached.
  const std::string huge = "bad value \"" + std::string(1 << 20, 'x') + "\" in " +
                           std::string(1 << 20, '\n') + "the end";
  const std::string fitted = fit_text_block(huge, {.columns = 80, .lines = 8});
  std::vector<std::string> lines;
  // Pushes the piece before testing for the end, so the last line, which has no line break after
  // it, is counted too. With end at npos the length is huge and substr clips it to the rest of the
  // text.
  for (std::size_t start = 0;;) {
    const std::size_t end = fitted.find('\n', start);
    lines.push_back(fitted.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Stops the test on a wrong count, because lines[7] below would otherwise read past the vector.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "bad value \"" + std::string(69, 'x'));
  EXPECT_EQ(lines[1], std::string(80, 'x'));
  EXPECT_EQ(lines[7], std::string(79, 'x') + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace tovik
