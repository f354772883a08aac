/*
 * Checks, repairs, trims, splits and shortens text held as bytes. The functions that read UTF-8 by
 * character step through it with one decoder, which reports a code point, a validity flag and a
 * length of at least one byte, so their loops advance even over ill-formed input. Rebuilt text
 * goes through one encoder. Laying out a block takes three stages: the bytes become cleaned code
 * points, these are wrapped into lines, and the lines are encoded again. Nothing is kept between
 * calls, and the functions that return views point into the caller's text, which must outlive
 * them.
 */
#include "base/utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tovik {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The defaults describe a single ill-formed byte, which is what a bare `{}` returns.
struct Decoded {
  char32_t code_point = kReplacement;
  std::size_t length = 1;  // bytes consumed; for an ill-formed sequence its maximal subpart
  bool valid = false;
};

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Well-formed sequences per the Unicode Standard, table 3-7. The second byte's
// range depends on the lead byte; that is what rules out overlong forms,
// surrogates and code points past U+10FFFF.
Decoded decode_at(std::string_view s, std::size_t i) {
  // The caller must pass an index inside the text. The cast keeps bytes from 0x80 up from
  // comparing as negative where char is signed.
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t cp = 0;
  if (in_range(lead, 0xC2, 0xDF)) {
    need = 1, cp = lead & 0x1F;
  } else if (in_range(lead, 0xE0, 0xEF)) {
    need = 2, cp = lead & 0x0F;
    // Without this bound E0 9F BF would decode to 0x7FF, which has a two-byte form. The bound for
    // ED keeps out 0xD800 to 0xDFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (in_range(lead, 0xF0, 0xF4)) {
    need = 3, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // No sequence starts with this byte (a stray continuation byte, C0, C1, or F5 and up), so it
    // is consumed alone.
    return {};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {kReplacement, k, false};
    const auto byte = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? !in_range(byte, low, high) : !in_range(byte, 0x80, 0xBF)) {
      // The offending byte is not consumed, as it may start a character of its own: E2 82 41 gives
      // an ill-formed length of 2, and the next call reads 41 as "A".
      return {kReplacement, k, false};
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (byte & 0x3F);
  }
  return {cp, need + 1, true};
}

// Does not check its argument: callers must pass no surrogate and nothing above 0x10FFFF, and
// those here replace lone surrogates first.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_space_at(std::string_view s, std::size_t i, std::size_t& length) {
  const Decoded d = decode_at(s, i);
  // Set whatever the answer is, because the callers' loops step by it.
  length = d.length;
  return d.valid && is_unicode_white_space(d.code_point);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_at(bytes, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_at(bytes, i);
    if (d.valid) {
      out.append(bytes.substr(i, d.length));
    } else {
      append_utf8(out, kReplacement);
    }
    i += d.length;
  }
  return out;
}

std::string utf16le_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  // Builds the unit from single bytes, so neither the alignment of the buffer nor the byte order
  // of the machine matters.
  auto unit_at = [&](std::size_t u) -> char32_t {
    return static_cast<unsigned char>(bytes[2 * u]) |
           (static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * u + 1])) << 8);
  };
  for (std::size_t u = 0; u < units; ++u) {
    const char32_t unit = unit_at(u);
    if (unit >= 0xD800 && unit <= 0xDBFF && u + 1 < units) {
      const char32_t next = unit_at(u + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++u;
        continue;
      }
    }
    // A high surrogate without its partner ends up here too. The unit after it is not consumed and
    // is decoded in its own turn.
    append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode(std::string_view text) {
  // A `begin` equal to the size means that no non-space has been seen. One forward pass finds both
  // ends: for " a b " `begin` stays 1 and `end` moves from 2 to 4.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
    if (!is_space_at(text, i, length)) {
      if (begin == text.size()) begin = i;
      end = i + length;
    }
  }
  return begin == text.size() ? std::string_view{} : text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_begin = 0;
  bool in_word = false;
  for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
    const bool space = is_space_at(text, i, length);
    if (!space && !in_word) word_begin = i, in_word = true;
    if (space && in_word) words.push_back(text.substr(word_begin, i - word_begin)), in_word = false;
  }
  // A word that runs to the end of the text has no space after it to close it.
  if (in_word) words.push_back(text.substr(word_begin));
  return words;
}

std::string quoted_value(std::string_view value, std::size_t max_chars) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < value.size() && chars < max_chars; ++chars) {
    end += decode_at(value, end).length;
  }
  // Reaching the end means nothing was cut, even at exactly `max_chars`: with a limit of 3, "abc"
  // comes back whole and "abcd" becomes "abc…".
  if (end >= value.size()) return std::string(value);
  return std::string(value.substr(0, end)) + "\xE2\x80\xA6";  // …
}

namespace {

// The text as code points to lay out: one kind of line break, and nothing that a
// dialog's text would draw as nothing or act on (a NUL would end it there).
std::u32string displayable(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    char32_t c = d.valid ? d.code_point : kReplacement;
    if (c == U'\r') {
      c = U'\n';
      // Skips the second half of a CR LF pair, which would otherwise count as two line breaks.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == U'\t') {
      c = U' ';
    } else if (c != U'\n' && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) {
      c = kReplacement;
    }
    out += c;
    i += d.length;
  }
  return out;
}

std::u32string_view trim_end(std::u32string_view line) {
  while (!line.empty() && is_unicode_white_space(line.back())) line.remove_suffix(1);
  return line;
}

// Breaks one paragraph (no line break in it) into `lines`, stopping once `limit`
// lines are there.
void wrap_paragraph(std::u32string_view rest, std::size_t columns, std::size_t limit,
                    std::vector<std::u32string>& lines) {
  // The body runs at least once, so an empty paragraph still yields its empty line. `columns` must
  // not be zero, or a pass would remove nothing.
  do {
    if (lines.size() >= limit) return;
    if (rest.size() <= columns) {
      lines.emplace_back(trim_end(rest));
      return;
    }
    // `rest` is longer than `columns` here, so this index is valid. Starting one past the line
    // lets a word that fills it exactly stay whole: with 5 columns "hello world" breaks at index
    // 5.
    std::size_t end = columns;
    while (end > 0 && !is_unicode_white_space(rest[end])) --end;
    if (end > 0) {
      // A word that no line holds fills this one instead of leaving it short.
      std::size_t word_end = end + 1;
      while (word_end < rest.size() && !is_unicode_white_space(rest[word_end])) ++word_end;
      // With 5 columns "ab abcdefgh" could break at 2, but the next word has 8 characters, so the
      // lines become "ab ab", "cdefg" and "h".
      if (word_end - (end + 1) > columns) end = 0;
    }
    const std::size_t cut = end == 0 ? columns : end;
    lines.emplace_back(trim_end(rest.substr(0, cut)));
    rest.remove_prefix(cut);
    while (!rest.empty() && is_unicode_white_space(rest.front())) rest.remove_prefix(1);
  } while (!rest.empty());
}

}  // namespace

std::string fit_text_block(std::string_view text, TextBlock block) {
  // Also guards the code below: wrapping needs a column to make progress, and the ellipsis needs
  // one to stand in.
  if (block.columns == 0 || block.lines == 0) return {};
  const std::u32string all = displayable(text);
  std::vector<std::u32string> lines;
  // One line more than fits tells that something was left out.
  const std::size_t limit = block.lines + 1;
  std::u32string_view rest = all;
  while (lines.size() < limit) {
    // Without a further line break `find` returns npos, which the minimum turns into the rest of
    // the text.
    const std::size_t end = std::min(rest.find(U'\n'), rest.size());
    wrap_paragraph(rest.substr(0, end), block.columns, limit, lines);
    // Checked before the break is removed, so text that ends in a line break still gets a last,
    // empty line.
    if (end == rest.size()) break;
    rest.remove_prefix(end + 1);
  }
  if (lines.size() > block.lines) {
    lines.resize(block.lines);
    std::u32string& last = lines.back();
    // Frees one column for the ellipsis: with 5 columns "hello" becomes "hell…". A shorter line
    // has room already.
    if (last.size() >= block.columns) last.resize(block.columns - 1);
    last = std::u32string(trim_end(last)) + U'\u2026';
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    for (const char32_t c : lines[i]) append_utf8(out, c);
  }
  return out;
}

std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // With equal sizes, a prefix match covers the whole of both texts.
  return a.size() == b.size() && starts_with_ignoring_ascii_case(a, b);
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  // Keeps the loop below from indexing past the end of `text`.
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace tovik
