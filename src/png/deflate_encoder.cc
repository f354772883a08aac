#include "deflate_encoder.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "deflate_huffman.h"

namespace tovik::png::deflate {

// Packs bits least significant first, as deflate reads them, through a 64-bit
// buffer stored whole at every flush; the output needs 8 bytes of slack.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : start_(out), out_(out) {}

  // `value` has no bits above the n-th; count_ + n stays below 64 until the
  // next flush.
  void put(std::uint64_t value, unsigned n) {
    bits_ |= value << count_;
    count_ += n;
  }
  void flush() {
    assert(count_ < 64);
    std::memcpy(out_, &bits_, 8);
    out_ += count_ >> 3;
    bits_ >>= count_ & 56;
    count_ &= 7;
  }
  void put_flushed(std::uint64_t value, unsigned n) {
    put(value, n);
    flush();
  }
  // Pads with zero bits up to the next byte boundary.
  void align() {
    count_ = (count_ + 7) & ~7u;
    flush();
  }
  // Copies bytes as they are; only on a byte boundary, after a flush.
  void raw(std::span<const std::uint8_t> data) {
    assert(count_ == 0);
    std::memcpy(out_, data.data(), data.size());
    out_ += data.size();
  }
  std::size_t size() const { return static_cast<std::size_t>(out_ - start_); }

 private:
  std::uint8_t* start_;
  std::uint8_t* out_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;  // bits in bits_, at most 7 after a flush
};

namespace {

// Literal/length codes no longer than 14 bits let four literals go into the
// bit buffer between two flushes (7 + 4 * 14 < 64).
constexpr int kMaxLitLenBits = 14;
constexpr int kMaxDistanceBits = 15;
constexpr int kMaxCodeLengthBits = 7;
constexpr int kCodeLengthSymbols = 19;
constexpr std::array<std::uint8_t, kCodeLengthSymbols> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr std::size_t kMaxStoredBytes = 65535;

// The code of each symbol of the two alphabets.
struct Codes {
  std::array<std::uint8_t, kLitLenSymbols> litlen_len{};
  std::array<std::uint16_t, kLitLenSymbols> litlen{};
  std::array<std::uint8_t, kDistanceSymbols> distance_len{};
  std::array<std::uint16_t, kDistanceSymbols> distance{};
};

// The codes of RFC 1951 3.2.6. Their canonical numbering counts the two
// literal/length symbols that never occur (286, 287).
const Codes& fixed_codes() {
  static const Codes codes = [] {
    std::array<std::uint8_t, 288> lengths{};
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    }
    std::array<std::uint16_t, 288> all{};
    canonical_codes(lengths, all);
    Codes c;
    std::copy_n(lengths.begin(), kLitLenSymbols, c.litlen_len.begin());
    std::copy_n(all.begin(), kLitLenSymbols, c.litlen.begin());
    c.distance_len.fill(5);
    canonical_codes(c.distance_len, c.distance);
    return c;
  }();
  return codes;
}

// The lengths of the two codes as a dynamic block header sends them: one
// sequence, run-length coded with symbols 16 (repeat the previous length),
// 17 and 18 (runs of zeros).
struct Header {
  int hlit = 0, hdist = 0, hclen = 0;
  std::vector<std::uint8_t> symbols, extra;  // code length symbols and their extra bits
  std::array<std::uint8_t, kCodeLengthSymbols> cl_len{};
  std::array<std::uint16_t, kCodeLengthSymbols> cl_code{};

  std::uint64_t bits() const {
    std::uint64_t total = 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(hclen);
    for (const std::uint8_t s : symbols)
      total += cl_len[s] + (s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0);
    return total;
  }
};

void run_length_code(const std::uint8_t* lens, int count, Header& h) {
  for (int i = 0; i < count;) {
    const std::uint8_t v = lens[i];
    int run = 1;
    while (i + run < count && lens[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      for (; run >= 11; run -= std::min(run, 138)) {
        h.symbols.push_back(18),
            h.extra.push_back(static_cast<std::uint8_t>(std::min(run, 138) - 11));
      }
      if (run >= 3)
        h.symbols.push_back(17), h.extra.push_back(static_cast<std::uint8_t>(run - 3)), run = 0;
    } else {
      h.symbols.push_back(v), h.extra.push_back(0), --run;
      for (; run >= 3; run -= std::min(run, 6)) {
        h.symbols.push_back(16), h.extra.push_back(static_cast<std::uint8_t>(std::min(run, 6) - 3));
      }
    }
    for (; run > 0; --run) h.symbols.push_back(v), h.extra.push_back(0);
  }
}

Header make_header(const Codes& c) {
  Header h;
  h.hlit = kLitLenSymbols;
  while (h.hlit > 257 && c.litlen_len[h.hlit - 1] == 0) --h.hlit;
  h.hdist = kDistanceSymbols;
  while (h.hdist > 1 && c.distance_len[h.hdist - 1] == 0) --h.hdist;
  std::array<std::uint8_t, kLitLenSymbols + kDistanceSymbols> lens{};
  std::copy_n(c.litlen_len.begin(), h.hlit, lens.begin());
  std::copy_n(c.distance_len.begin(), h.hdist, lens.begin() + h.hlit);
  run_length_code(lens.data(), h.hlit + h.hdist, h);
  std::array<std::uint32_t, kCodeLengthSymbols> counts{};
  for (const std::uint8_t s : h.symbols) ++counts[s];
  // A code of one symbol would be incomplete, which zlib refuses here.
  if (std::count_if(counts.begin(), counts.end(), [](auto n) { return n != 0; }) < 2) {
    ++counts[counts[0] == 0 ? 0 : 1];
  }
  build_lengths(counts, kMaxCodeLengthBits, h.cl_len);
  canonical_codes(h.cl_len, h.cl_code);
  h.hclen = kCodeLengthSymbols;
  while (h.hclen > 4 && h.cl_len[kCodeLengthOrder[h.hclen - 1]] == 0) --h.hclen;
  return h;
}

void write_header(BitWriter& w, const Header& h) {
  w.put(static_cast<unsigned>(h.hlit - 257), 5);
  w.put(static_cast<unsigned>(h.hdist - 1), 5);
  w.put(static_cast<unsigned>(h.hclen - 4), 4);
  w.flush();
  for (int i = 0; i < h.hclen; ++i) w.put_flushed(h.cl_len[kCodeLengthOrder[i]], 3);
  for (std::size_t i = 0; i < h.symbols.size(); ++i) {
    const std::uint8_t s = h.symbols[i];
    w.put(h.cl_code[s], h.cl_len[s]);
    if (s >= 16) w.put(h.extra[i], s == 16 ? 2 : s == 17 ? 3 : 7);
    w.flush();
  }
}

// Codes fitted to the histograms. Both codes get at least two symbols, so
// that each is complete (some decoders refuse a one-code alphabet).
Codes dynamic_codes(Histograms counts) {
  for (auto* hist : {&counts.litlen[0], &counts.distance[0]}) {
    const std::size_t size = hist == &counts.litlen[0] ? kLitLenSymbols : kDistanceSymbols;
    const auto used = std::count_if(hist, hist + size, [](auto n) { return n != 0; });
    if (used < 2) ++hist[hist[0] == 0 ? 0 : 1];
  }
  Codes c;
  build_lengths(counts.litlen, kMaxLitLenBits, c.litlen_len);
  build_lengths(counts.distance, kMaxDistanceBits, c.distance_len);
  canonical_codes(c.litlen_len, c.litlen);
  canonical_codes(c.distance_len, c.distance);
  return c;
}

int length_extra_bits(int symbol) {
  const int i = symbol - 257;
  return i < 8 || i == 28 ? 0 : i / 4 - 1;
}

// Bits of the symbols of a block (without its header) under `c`.
std::uint64_t body_bits(const Histograms& h, const Codes& c) {
  std::uint64_t bits = 0;
  for (int s = 0; s < kLitLenSymbols; ++s) {
    std::uint64_t len = c.litlen_len[s];
    if (s > kEndOfBlock) len += static_cast<std::uint64_t>(length_extra_bits(s));
    bits += h.litlen[s] * len;
  }
  for (int s = 0; s < kDistanceSymbols; ++s) {
    bits += h.distance[s] * (std::uint64_t{c.distance_len[s]} + (s < 4 ? 0 : s / 2 - 1));
  }
  return bits;
}

// Works on a copy of the writer: the output bytes it stores may, for all the
// compiler knows, alias the writer's fields, which would otherwise go back to
// memory at every flush.
[[gnu::always_inline]] inline void write_symbols_body(BitWriter& writer, const std::uint8_t* data,
                                                      const std::vector<Sequence>& sequences,
                                                      const Codes& c) {
  BitWriter w = writer;
  // Codes already widened to the bit buffer's width, lengths apart: a literal
  // is then two loads, a shift, an or and an add.
  std::array<std::uint64_t, 256> code;
  for (int b = 0; b < 256; ++b) code[b] = c.litlen[b];
  const auto& length = c.litlen_len;
  const auto put_literal = [&](std::uint8_t b) { w.put(code[b], length[b]); };
  for (const Sequence& s : sequences) {
    const std::uint8_t* p = data;
    const std::uint8_t* end = data + s.literals;
    for (; end - p >= 4; p += 4) {
      put_literal(p[0]), put_literal(p[1]), put_literal(p[2]), put_literal(p[3]);
      w.flush();
    }
    for (; p < end; ++p) put_literal(*p);
    w.flush();
    data = end;
    if (s.length == 0) continue;
    const Symbol ds = distance_symbol(s.distance);
    const std::uint64_t distance_bits = c.distance[ds.symbol] | std::uint64_t{ds.extra}
                                                                    << c.distance_len[ds.symbol];
    const unsigned distance_count = c.distance_len[ds.symbol] + ds.extra_bits;
    const auto put_copy = [&](unsigned length) {
      const Symbol ls = length_symbol(length);
      w.put(c.litlen[ls.symbol], c.litlen_len[ls.symbol]);
      w.put(ls.extra, ls.extra_bits);
      w.put(distance_bits, distance_count);
      w.flush();
    };
    const Pieces pieces = split_copy(s.length);
    if (pieces.full != 0) {
      const std::uint64_t full = c.litlen[285] | distance_bits << c.litlen_len[285];
      const unsigned full_count = c.litlen_len[285] + distance_count;
      for (std::uint32_t k = 0; k < pieces.full; ++k) w.put_flushed(full, full_count);
    }
    for (const std::uint16_t rest : pieces.rest) {
      if (rest != 0) put_copy(rest);
    }
    data += s.length;
  }
  w.put_flushed(c.litlen[kEndOfBlock], c.litlen_len[kEndOfBlock]);
  writer = w;
}

// The loop above compiled twice: for the x86-64 baseline, and with BMI2,
// whose shifts by a register's count take one micro-operation where the
// baseline's take three; it shifts at every code it writes.
void write_symbols_baseline(BitWriter& w, const std::uint8_t* data,
                            const std::vector<Sequence>& sequences, const Codes& c) {
  write_symbols_body(w, data, sequences, c);
}

#if defined(TOVIK_HAVE_AVX2)
TOVIK_AVX2 void write_symbols_bmi2(BitWriter& w, const std::uint8_t* data,
                                   const std::vector<Sequence>& sequences, const Codes& c) {
  write_symbols_body(w, data, sequences, c);
}
#endif

void write_symbols(BitWriter& w, const std::uint8_t* data, const std::vector<Sequence>& sequences,
                   const Codes& c, Simd simd) {
#if defined(TOVIK_HAVE_AVX2)
  if (use_avx2(simd)) return write_symbols_bmi2(w, data, sequences, c);
#endif
  write_symbols_baseline(w, data, sequences, c);
}

void write_stored(BitWriter& w, std::span<const std::uint8_t> data, bool final) {
  do {
    const std::size_t n = std::min(data.size(), kMaxStoredBytes);
    const bool last = final && n == data.size();
    w.put_flushed(last ? 1 : 0, 3);  // BFINAL, BTYPE 00
    w.align();
    w.put_flushed(n | (~n & 0xffff) << 16, 32);
    w.raw(data.first(n));
    data = data.subspan(n);
  } while (!data.empty());
}

}  // namespace

void Encoder::compress(std::span<const std::uint8_t> data, Piece piece,
                       std::vector<std::uint8_t>& out, const Rows& rows) {
  const std::size_t blocks = data.size() / max_block_bytes_ + 1;
  // No block is larger than its bytes stored (5 bytes a chunk, and one for the
  // bits before the first); then the closing stored block and BitWriter's 8
  // bytes of slack.
  const std::size_t bound =
      data.size() + 5 * (data.size() / kMaxStoredBytes + blocks) + blocks + 14;
  if (scratch_.size() < bound) scratch_.resize(bound);
  BitWriter w(scratch_.data());
  const bool last = piece == Piece::Last;
  Rows block_rows = rows;
  do {
    const std::size_t n = std::min(data.size(), max_block_bytes_);
    compress_block(w, data.first(n), block_rows, last && n == data.size());
    data = data.subspan(n);
    if (rows.stride != 0) block_rows.offset = (block_rows.offset + n) % rows.stride;
  } while (!data.empty());
  if (last) {
    w.align();
  } else {
    w.put_flushed(0, 3);  // not final, stored
    w.align();
    w.put_flushed(0xffff0000u, 32);
  }
  out.insert(out.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(w.size()));
}

void Encoder::compress_block(BitWriter& w, std::span<const std::uint8_t> data, const Rows& rows,
                             bool final) {
  matcher_.parse(data, rows);
  Histograms counts = matcher_.histograms();
  counts.litlen[kEndOfBlock] = 1;
  const Codes dynamic = dynamic_codes(counts);
  const Header header = make_header(dynamic);
  const std::uint64_t dynamic_bits = 3 + header.bits() + body_bits(counts, dynamic);
  const std::uint64_t fixed_bits = 3 + body_bits(counts, fixed_codes());
  // Stored: each chunk of at most 65535 bytes has 3 header bits, padding to
  // a byte boundary (up to 7 bits before the first, 5 before the others) and
  // two 16-bit lengths.
  const std::uint64_t stored_bits =
      40 * (data.size() / kMaxStoredBytes + 1) + 2 + 8 * std::uint64_t{data.size()};
  const unsigned bfinal = final ? 1 : 0;
  if (stored_bits < std::min(dynamic_bits, fixed_bits)) {
    write_stored(w, data, final);
  } else if (fixed_bits <= dynamic_bits) {
    w.put_flushed(bfinal | 1 << 1, 3);
    write_symbols(w, data.data(), matcher_.sequences(), fixed_codes(), simd_);
  } else {
    w.put_flushed(bfinal | 2 << 1, 3);
    write_header(w, header);
    write_symbols(w, data.data(), matcher_.sequences(), dynamic, simd_);
  }
}
}  // namespace tovik::png::deflate
