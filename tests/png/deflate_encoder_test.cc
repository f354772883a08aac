#include "png/deflate_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "png/deflate_huffman.h"
#include "png/deflate_matcher.h"

namespace tovik::png::deflate {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Inflates raw deflate with zlib; `error` gets zlib's message, and
// `left_over` the input bytes after the final block.
struct Inflated {
  Bytes data;
  std::string error;
  std::size_t left_over = 0;
};

Inflated inflate_raw(const Bytes& in, std::size_t expected_size) {
  Inflated r;
  z_stream z{};
  inflateInit2(&z, -15);
  r.data.resize(expected_size + 1);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = r.data.data();
  z.avail_out = static_cast<uInt>(r.data.size());
  const int rc = inflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END) r.error = z.msg ? z.msg : "stream not ended (" + std::to_string(rc) + ")";
  r.data.resize(z.total_out);
  r.left_over = z.avail_in;
  inflateEnd(&z);
  return r;
}

// Data with the shapes filtered screenshots have, and the ones they do not.
Bytes sample(const std::string& kind, std::size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (kind == "noise") b[i] = static_cast<std::uint8_t>(rng());
    if (kind == "zeros") b[i] = 0;
    if (kind == "pixel runs") b[i] = static_cast<std::uint8_t>(i / 5000 % 3 == 0 ? i % 4 * 7 : 0);
    if (kind == "high bytes")
      b[i] = static_cast<std::uint8_t>(0x90 + i * 7 % 0x70);  // 9-bit fixed codes
    // nearly noise: coded, it is a hair smaller than stored
    if (kind == "near noise") b[i] = static_cast<std::uint8_t>(i % 64 == 0 ? 0 : rng());
    // a long run of literals, as photographs give, with one byte value only
    // where their counting skips (pixels 2, 4, ...), which must get a code all the same
    if (kind == "rare literal")
      b[i] = i % 1000 == 5 ? 0xee : static_cast<std::uint8_t>(rng() % 128);
    if (kind == "text") b[i] = static_cast<std::uint8_t>("the quick brown fox "[rng() % 20]);
    // small residuals, as photographs filter to
    if (kind == "residuals") b[i] = static_cast<std::uint8_t>(static_cast<int>(rng() % 9) - 4);
    // a stretch of bytes that comes back 20000 bytes later: matches far back
    if (kind == "far repeats") b[i] = i % 20000 < 300 ? static_cast<std::uint8_t>(i * 7 % 251) : 0;
  }
  return b;
}

struct Case {
  const char* kind;
  std::size_t size;
};

const Case kCases[] = {
    // clang-format off
    {"zeros", 0}, {"noise", 1}, {"zeros", 1}, {"text", 2}, {"text", 7}, {"high bytes", 12},
    {"zeros", 8}, {"zeros", 9}, {"noise", 100}, {"zeros", 259}, {"zeros", 260}, {"zeros", 261},
    {"zeros", 517}, {"text", 5000}, {"rare literal", 30000}, {"pixel runs", 70001},
    {"noise", 65535}, {"noise", 65536}, {"noise", 200000}, {"near noise", 1000000},
    {"residuals", 300000}, {"far repeats", 200000}, {"zeros", 600000}, {"text", 300000},
    // clang-format on
};

// The widest vector code the processor has, and the portable code.
constexpr Simd kPaths[] = {Simd::Auto, Simd::Off};

TEST(DeflateEncoder, InflatesToTheInput) {
  for (const Simd simd : kPaths) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.kind << ", " << c.size << " bytes"
                                      << (simd == Simd::Auto ? "" : ", portable"));
      const Bytes data = sample(c.kind, c.size);
      Encoder encoder(simd);
      Bytes out;
      encoder.compress(data, Piece::Last, out, {.stride = 4001, .offset = 17});
      const Inflated back = inflate_raw(out, data.size());
      EXPECT_EQ(back.error, "");
      EXPECT_EQ(back.left_over, 0u) << "bytes after the final block";
      EXPECT_TRUE(back.data == data);
    }
  }
}

// Both code paths write the same bits.
TEST(DeflateEncoder, VectorAndPortableCodeAgree) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.kind << ", " << c.size << " bytes");
    const Bytes data = sample(c.kind, c.size);
    Bytes fast, portable;
    Encoder(Simd::Auto).compress(data, Piece::Last, fast);
    Encoder(Simd::Off).compress(data, Piece::Last, portable);
    EXPECT_TRUE(fast == portable);
  }
}

// Pieces compressed one after the other by one encoder, and by several, form
// one stream when concatenated; empty pieces included.
TEST(DeflateEncoder, PiecesConcatenateIntoOneStream) {
  std::vector<Bytes> pieces;
  for (const Case& c : kCases)
    pieces.push_back(sample(c.kind, c.size, static_cast<unsigned>(c.size)));
  for (const bool one_encoder : {true, false}) {
    SCOPED_TRACE(one_encoder ? "one encoder" : "an encoder per piece");
    Encoder shared;
    Bytes joined, expected;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      Encoder own;
      Encoder& e = one_encoder ? shared : own;
      e.compress(pieces[i], i + 1 == pieces.size() ? Piece::Last : Piece::More, joined);
      expected.insert(expected.end(), pieces[i].begin(), pieces[i].end());
    }
    const Inflated back = inflate_raw(joined, expected.size());
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(back.left_over, 0u);
    EXPECT_TRUE(back.data == expected);
  }
}

TEST(DeflateEncoder, LargePiecesSplitIntoBlocks) {
  Bytes data = sample("text", 100000);
  const Bytes noise = sample("noise", 100000), zeros = sample("zeros", 100001);
  data.insert(data.end(), noise.begin(), noise.end());
  data.insert(data.end(), zeros.begin(), zeros.end());
  for (const std::size_t block : {std::size_t{1}, std::size_t{4096}, std::size_t{70000}}) {
    SCOPED_TRACE(testing::Message() << "blocks of " << block << " bytes");
    Encoder e(Simd::Auto, block);
    Bytes out;
    e.compress(block == 1 ? Bytes(data.begin(), data.begin() + 300) : data, Piece::Last, out);
    const std::size_t n = block == 1 ? 300 : data.size();
    const Inflated back = inflate_raw(out, n);
    EXPECT_EQ(back.error, "");
    EXPECT_TRUE(back.data == Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)));
  }
}

TEST(DeflateEncoder, UnfinishedPieceEndsInAnEmptyStoredBlock) {
  Encoder e;
  Bytes out;
  e.compress(sample("text", 5000), Piece::More, out);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0x00, 0x00, 0xff, 0xff}));
  // Without a final block zlib wants more input.
  EXPECT_NE(inflate_raw(out, 5000).error, "");
}

// The first block's type, from its header's bits 1 and 2.
int first_block_type(const Bytes& out) { return out.at(0) >> 1 & 3; }

TEST(DeflateEncoder, PicksTheSmallestBlockForm) {
  const struct {
    const char* kind;
    std::size_t size;
    int type;  // 0 stored, 1 fixed codes, 2 dynamic codes
  } cases[] = {
      {"noise", 100000, 0},  // incompressible: stored, at most a few bytes over
      {"text", 20, 1},       // too short to pay for a code table
      {"text", 100000, 2},
      {"zeros", 100000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << ", " << c.size << " bytes");
    Encoder e;
    Bytes out;
    e.compress(sample(c.kind, c.size), Piece::Last, out);
    EXPECT_EQ(first_block_type(out), c.type);
    if (c.type == 0) {
      EXPECT_LE(out.size(), c.size + 5 * (c.size / 65535 + 1));
    }
  }
  Encoder e;
  Bytes zeros;
  e.compress(sample("zeros", 250000), Piece::Last, zeros);
  EXPECT_LT(zeros.size(), 250000u / 500) << "runs of zeros cost a few bits per 258 bytes";
}

// Rebuilds the data from the matcher's sequences; `error` tells the first
// length or distance deflate cannot express, or one reaching before the data.
Bytes rebuild(const Matcher& m, const Bytes& data, std::string& error) {
  Bytes out;
  out.reserve(data.size());
  std::size_t at = 0;
  for (const Sequence& s : m.sequences()) {
    if (at + s.literals > data.size()) {
      error = "literals run past the data";
      break;
    }
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + s.literals));
    at += s.literals;
    if (s.length == 0) continue;
    if (s.length < kMinMatch || s.distance < 1 || s.distance > kWindow || s.distance > out.size()) {
      error = "copy of " + std::to_string(s.length) + " from " + std::to_string(s.distance) +
              " back at byte " + std::to_string(at);
      break;
    }
    for (std::uint32_t k = 0; k < s.length; ++k) out.push_back(out[out.size() - s.distance]);
    at += s.length;
  }
  if (error.empty() && m.sequences().back().length != 0) error = "does not end with literals";
  return out;
}

// With and without rows of pixels, which change where repeats are looked for.
const Rows kRowLayouts[] = {{}, {.stride = 41, .offset = 0}, {.stride = 4001, .offset = 1234}};

TEST(DeflateMatcher, SequencesRebuildTheData) {
  Matcher m;
  for (const Rows& rows : kRowLayouts) {
    for (const Case& c : kCases) {
      if (rows.stride != 0 && c.size > 100000) continue;  // the large ones once are enough
      SCOPED_TRACE(testing::Message() << c.kind << ", " << c.size << " bytes, rows of "
                                      << rows.stride << " from " << rows.offset);
      const Bytes data = sample(c.kind, c.size);
      m.parse(data, rows);
      std::string error;
      EXPECT_TRUE(rebuild(m, data, error) == data);
      EXPECT_EQ(error, "");
    }
  }
}

// A glyph-like stretch of pixels on a flat background that comes again is
// found from the pixel boundaries: further along the row, and on the next row
// (whose pixels lie one byte further on, modulo 4, for the filter type byte),
// wherever the data starts within a row.
TEST(DeflateMatcher, FindsRepeatedPixels) {
  constexpr std::size_t kPixels = 100, kStride = 1 + 4 * kPixels;
  const struct {
    const char* name;
    std::size_t to_row, to_pixel;
  } cases[] = {{"along the row", 1, 60}, {"on the next row", 2, 30}};
  const std::size_t from = kStride + 1 + 4 * 10;  // row 1, pixel 10
  for (const auto& c : cases) {
    for (const std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{6}, kStride - 1}) {
      SCOPED_TRACE(testing::Message() << c.name << ", data from byte " << offset << " of a row");
      Bytes rows(4 * kStride, 0);
      for (std::size_t r = 0; r < 4; ++r) rows[r * kStride] = 4;  // filter type bytes
      const std::size_t to = c.to_row * kStride + 1 + 4 * c.to_pixel;
      // Different pixels lead into each copy, so that where the search
      // lands in it depends on where it looks, not on where a run ended.
      const Bytes glyph = sample("noise", 32, 9), lead_a = sample("noise", 20, 10),
                  lead_b = sample("noise", 20, 11);
      std::copy(glyph.begin(), glyph.end(), rows.begin() + static_cast<std::ptrdiff_t>(from));
      std::copy(glyph.begin(), glyph.end(), rows.begin() + static_cast<std::ptrdiff_t>(to));
      std::copy(lead_a.begin(), lead_a.end(),
                rows.begin() + static_cast<std::ptrdiff_t>(from - 20));
      std::copy(lead_b.begin(), lead_b.end(), rows.begin() + static_cast<std::ptrdiff_t>(to - 20));
      const Bytes data(rows.begin() + static_cast<std::ptrdiff_t>(offset), rows.end());
      Matcher m;
      m.parse(data, {.stride = kStride, .offset = offset});
      bool found = false;
      for (const Sequence& s : m.sequences()) found |= s.distance == to - from && s.length >= 32;
      EXPECT_TRUE(found);
      std::string error;
      EXPECT_TRUE(rebuild(m, data, error) == data);
      EXPECT_EQ(error, "");
    }
  }
}

TEST(DeflateMatcher, CopiesSplitIntoPiecesDeflateCanSend) {
  for (std::uint32_t length = 3; length < 2000; ++length) {
    const Pieces p = split_copy(length);
    std::uint32_t total = p.full * kMaxMatch;
    for (const std::uint16_t rest : p.rest) {
      if (rest == 0) continue;
      EXPECT_GE(rest, kMinMatch) << length;
      EXPECT_LE(rest, kMaxMatch) << length;
      total += rest;
    }
    EXPECT_EQ(total, length);
  }
}

TEST(DeflateSymbols, LengthsAndDistancesMapToTheirCodes) {
  // RFC 1951 3.2.5: (value, symbol, extra bits, extra value)
  const struct {
    unsigned value, symbol, extra_bits, extra;
  } lengths[] = {{3, 257, 0, 0},   {10, 264, 0, 0},   {11, 265, 1, 0}, {12, 265, 1, 1},
                 {19, 269, 2, 0},  {34, 272, 2, 3},   {35, 273, 3, 0}, {130, 280, 4, 15},
                 {131, 281, 5, 0}, {257, 284, 5, 30}, {258, 285, 0, 0}},
    distances[] = {{1, 0, 0, 0},       {4, 3, 0, 0},         {5, 4, 1, 0},  {6, 4, 1, 1},
                   {7, 5, 1, 0},       {24, 8, 3, 7},        {25, 9, 3, 0}, {4097, 24, 11, 0},
                   {24577, 29, 13, 0}, {32768, 29, 13, 8191}};
  for (const auto& l : lengths) {
    const Symbol s = length_symbol(l.value);
    EXPECT_EQ(s.symbol, l.symbol) << "length " << l.value;
    EXPECT_EQ(s.extra_bits, l.extra_bits) << "length " << l.value;
    EXPECT_EQ(s.extra, l.extra) << "length " << l.value;
  }
  for (const auto& d : distances) {
    const Symbol s = distance_symbol(d.value);
    EXPECT_EQ(s.symbol, d.symbol) << "distance " << d.value;
    EXPECT_EQ(s.extra_bits, d.extra_bits) << "distance " << d.value;
    EXPECT_EQ(s.extra, d.extra) << "distance " << d.value;
  }
}

// Sum over used symbols of 2^-length, times 2^15: 32768 for a complete code.
std::uint32_t kraft(const std::vector<std::uint8_t>& lengths) {
  std::uint32_t sum = 0;
  for (const std::uint8_t l : lengths) {
    if (l != 0) sum += 1u << (15 - l);
  }
  return sum;
}

struct Limited {
  const char* name;
  std::vector<std::uint32_t> counts;
  int max_bits;
};

TEST(DeflateHuffman, CodesAreCompleteAndWithinTheLimit) {
  std::vector<std::uint32_t> fibonacci(30);  // forces a depth of 29 without a limit
  fibonacci[0] = fibonacci[1] = 1;
  for (std::size_t i = 2; i < fibonacci.size(); ++i)
    fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
  std::vector<std::uint32_t> skewed(286, 0);
  for (std::size_t i = 0; i < skewed.size(); i += 3)
    skewed[i] = 1 + static_cast<std::uint32_t>(i * i * i);
  const Limited cases[] = {
      {"two symbols", {5, 0, 9}, 15},
      {"equal counts", std::vector<std::uint32_t>(19, 4), 7},
      {"fibonacci, limit 15", fibonacci, 15},
      {"fibonacci, limit 7", fibonacci, 7},
      {"sparse and skewed", skewed, 14},
  };
  std::vector<Limited> all(std::begin(cases), std::end(cases));
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {  // random alphabets, spreads and limits
    std::vector<std::uint32_t> counts(2 + rng() % 287);
    const unsigned spread = 1 + rng() % 30;
    for (auto& n : counts) n = rng() % 3 == 0 ? 0 : 1 + (rng() >> (rng() % spread));
    int used = 0, bits = 1;
    for (const auto n : counts) used += n != 0;
    while ((1 << bits) < used) ++bits;
    all.push_back({"random", counts, bits + static_cast<int>(rng() % (16 - bits))});
  }
  for (const auto& c : all) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> lengths(c.counts.size());
    build_lengths(c.counts, c.max_bits, lengths);
    for (std::size_t s = 0; s < c.counts.size(); ++s) {
      EXPECT_EQ(lengths[s] == 0, c.counts[s] == 0) << "symbol " << s;
      EXPECT_LE(lengths[s], c.max_bits) << "symbol " << s;
    }
    const auto used = std::count_if(c.counts.begin(), c.counts.end(), [](auto n) { return n; });
    // One symbol gets a one-bit code, half the code space: the one
    // incomplete code deflate allows.
    EXPECT_EQ(kraft(lengths), used >= 2 ? 32768u : used == 1 ? 16384u : 0u);
  }
}

TEST(DeflateHuffman, UnlimitedCodesAreOptimal) {
  // Huffman's classic example: 45 13 12 16 9 5 -> 1 3 3 3 4 4 (224 bits).
  const std::vector<std::uint32_t> counts = {45, 13, 12, 16, 9, 5};
  std::vector<std::uint8_t> lengths(counts.size());
  build_lengths(counts, 15, lengths);
  std::uint32_t bits = 0;
  for (std::size_t s = 0; s < counts.size(); ++s) bits += counts[s] * lengths[s];
  EXPECT_EQ(bits, 224u);
  // With at most 3 bits the best lengths are 2 3 3 2 3 3 (239 bits).
  build_lengths(counts, 3, lengths);
  bits = 0;
  for (std::size_t s = 0; s < counts.size(); ++s) bits += counts[s] * lengths[s];
  EXPECT_EQ(bits, 45u * 2 + 16 * 2 + (13 + 12 + 9 + 5) * 3);
}

TEST(DeflateHuffman, CanonicalCodesFollowTheRfcExample) {
  // RFC 1951 3.2.2: lengths (3, 3, 3, 3, 3, 2, 4, 4) give 010 011 100 101 110
  // 00 1110 1111, stored here bit-reversed for least-significant-first output.
  const std::vector<std::uint8_t> lengths = {3, 3, 3, 3, 3, 2, 4, 4};
  std::vector<std::uint16_t> codes(lengths.size());
  canonical_codes(lengths, codes);
  EXPECT_EQ(codes,
            (std::vector<std::uint16_t>{0b010, 0b110, 0b001, 0b101, 0b011, 0b00, 0b0111, 0b1111}));
}

}  // namespace
}  // namespace tovik::png::deflate
