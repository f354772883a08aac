#include "deflate_join.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace tovik {
namespace {

using Error = std::unexpected<std::string>;

// Reads the stream's bits least significant first, as deflate packs them,
// through a 64-bit buffer that one refill tops up to at least 56 bits: enough
// for a length code, its extra bits, a distance code and its extra bits.
// Reading past the end yields zero bits; `overrun` then tells.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint32_t peek(int n) {
    if (count_ < n) refill();
    return static_cast<std::uint32_t>(buf_ & ((std::uint64_t{1} << n) - 1));
  }
  void skip(int n) {  // only right after a peek of at least n bits
    buf_ >>= n;
    count_ -= n;
  }
  std::uint32_t take(int n) {
    const std::uint32_t v = peek(n);
    skip(n);
    return v;
  }
  std::size_t position() const { return next_ * 8 - static_cast<std::size_t>(count_); }
  void seek(std::size_t bit) {
    next_ = bit / 8;
    buf_ = 0;
    count_ = 0;
    if (bit % 8 != 0) take(static_cast<int>(bit % 8));
  }
  void align() { seek((position() + 7) / 8 * 8); }
  bool overrun() const { return position() > size_ * 8; }

 private:
  void refill() {
    if (next_ + 8 <= size_ && std::endian::native == std::endian::little) {
      std::uint64_t word;
      std::memcpy(&word, data_ + next_, 8);
      buf_ |= word << count_;
      next_ += static_cast<std::size_t>(63 - count_) / 8;
      count_ |= 56;
      return;
    }
    for (; count_ <= 56; count_ += 8, ++next_) {
      buf_ |= std::uint64_t{next_ < size_ ? data_[next_] : std::uint8_t{0}} << count_;
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;  // next byte to load into buf_
  std::uint64_t buf_ = 0;
  int count_ = 0;  // bits in buf_
};

// Extra bits that follow a code; their value never matters for finding where
// blocks end, so decoding steps over code and extra bits together.
int no_extra_bits(int) { return 0; }

int length_extra_bits(int symbol) {  // lengths are symbols 257..285
  const int i = symbol - 257;
  return i < 8 || i >= 28 ? 0 : i / 4 - 1;
}

int distance_extra_bits(int symbol) { return symbol < 4 || symbol > 29 ? 0 : symbol / 2 - 1; }

// A canonical Huffman code. Codes of up to kFastBits bits are found with one
// look-up in a table indexed by the next input bits; longer (rare) ones are
// decoded bit by bit from the counts per length. A full 15-bit table would
// cost more to fill, once per block, than all of a block's look-ups.
class HuffmanTable {
 public:
  static constexpr int kMaxBits = 15;
  static constexpr int kFastBits = 10;
  static constexpr int kMaxExtraBits = 13;

  bool build(const std::uint8_t* lengths, int count, int (*extra_bits)(int) = no_extra_bits) {
    extra_bits_ = extra_bits;
    counts_.fill(0);
    for (int s = 0; s < count; ++s) ++counts_[lengths[s]];
    counts_[0] = 0;
    int left = 1;  // codes still available at the current length
    for (int len = 1; len <= kMaxBits; ++len) {
      left = left * 2 - counts_[len];
      if (left < 0) return false;  // over-subscribed
    }
    std::array<int, kMaxBits + 2> offset{};
    for (int len = 1; len <= kMaxBits; ++len) offset[len + 1] = offset[len] + counts_[len];
    std::array<std::uint32_t, kMaxBits + 1> next{};
    for (int len = 2; len <= kMaxBits; ++len) next[len] = (next[len - 1] + counts_[len - 1]) << 1;
    fast_.fill(0);
    for (int s = 0; s < count; ++s) {
      const int len = lengths[s];
      if (len == 0) continue;
      sorted_[offset[len]++] = static_cast<std::uint16_t>(s);
      const std::uint32_t code = reverse(next[len]++, len);
      if (len > kFastBits) continue;
      for (std::size_t i = code; i < fast_.size(); i += std::size_t{1} << len) {
        fast_[i] = static_cast<std::uint16_t>((len + extra_bits(s)) << 9 | s);
      }
    }
    return true;
  }

  // Consumes a code and its extra bits; -1 when the bits start no code of this table.
  int decode(BitReader& in) const {
    const std::uint32_t bits = in.peek(kMaxBits + kMaxExtraBits);
    const std::uint16_t entry = fast_[bits & (fast_.size() - 1)];
    if (entry != 0) {
      in.skip(entry >> 9);
      return entry & 0x1ff;
    }
    // Canonical codes of one length are consecutive numbers, read first bit first.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>((bits >> (len - 1)) & 1);
      if (code - first < counts_[len]) {
        const int symbol = sorted_[index + code - first];
        in.skip(len + extra_bits_(symbol));
        return symbol;
      }
      index += counts_[len];
      first = (first + counts_[len]) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  static std::uint32_t reverse(std::uint32_t code, int len) {
    std::uint32_t r = 0;
    for (int i = 0; i < len; ++i) r |= ((code >> i) & 1) << (len - 1 - i);
    return r;
  }

  int (*extra_bits_)(int) = no_extra_bits;
  std::array<int, kMaxBits + 1> counts_{};
  std::array<std::uint16_t, 320> sorted_{};  // symbols by code
  std::array<std::uint16_t, std::size_t{1} << kFastBits> fast_{};
};

constexpr int kEndOfBlock = 256;

// Steps over the symbols of one compressed block up to its end-of-block code.
// Each code's position depends on the one before, so the loop is one long
// chain of dependent loads; it works on a local copy of the reader, which the
// compiler then keeps in registers instead of memory.
std::expected<void, std::string> skip_symbols(BitReader& reader, const HuffmanTable& litlen,
                                              const HuffmanTable& dist) {
  BitReader in = reader;
  std::expected<void, std::string> result;
  for (;;) {
    if (in.overrun()) {
      result = Error("deflate stream ends inside a block");
      break;
    }
    const int sym = litlen.decode(in);
    if (sym < kEndOfBlock) {
      if (sym >= 0) continue;
      result = Error("invalid literal/length code in deflate stream");
      break;
    }
    if (sym == kEndOfBlock) break;
    if (sym > 285) {
      result = Error("invalid literal/length code in deflate stream");
      break;
    }
    const int d = dist.decode(in);
    if (d < 0 || d > 29) {
      result = Error("invalid distance code in deflate stream");
      break;
    }
  }
  reader = in;
  return result;
}

std::expected<void, std::string> skip_fixed_block(BitReader& in) {
  static const auto tables = [] {
    std::array<std::uint8_t, 288> lit{};
    std::fill(lit.begin(), lit.begin() + 144, 8);
    std::fill(lit.begin() + 144, lit.begin() + 256, 9);
    std::fill(lit.begin() + 256, lit.begin() + 280, 7);
    std::fill(lit.begin() + 280, lit.end(), 8);
    std::array<std::uint8_t, 32> dist{};
    dist.fill(5);
    std::pair<HuffmanTable, HuffmanTable> t;
    t.first.build(lit.data(), 288, length_extra_bits);
    t.second.build(dist.data(), 32, distance_extra_bits);
    return t;
  }();
  return skip_symbols(in, tables.first, tables.second);
}

// Reads the code lengths of the literal/length and distance codes of a block
// with dynamic Huffman codes.
std::expected<void, std::string> read_code_lengths(BitReader& in, std::uint8_t* lengths,
                                                   int count) {
  static constexpr std::array<int, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};
  const int hclen = static_cast<int>(in.take(4)) + 4;
  std::array<std::uint8_t, 19> cl{};
  for (int i = 0; i < hclen; ++i) cl[kOrder[i]] = static_cast<std::uint8_t>(in.take(3));
  HuffmanTable cl_table;
  if (!cl_table.build(cl.data(), 19)) return Error("invalid code length code in deflate stream");
  for (int i = 0; i < count;) {
    if (in.overrun()) return Error("deflate stream ends inside a block header");
    const int sym = cl_table.decode(in);
    if (sym < 0) return Error("invalid code length code in deflate stream");
    if (sym < 16) {
      lengths[i++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    if (sym == 16 && i == 0) return Error("deflate code lengths repeat nothing");
    const std::uint8_t value = sym == 16 ? lengths[i - 1] : 0;
    const int repeat = sym == 16   ? 3 + static_cast<int>(in.take(2))
                       : sym == 17 ? 3 + static_cast<int>(in.take(3))
                                   : 11 + static_cast<int>(in.take(7));
    if (i + repeat > count) return Error("deflate code lengths overflow");
    std::fill(lengths + i, lengths + i + repeat, value);
    i += repeat;
  }
  return {};
}

std::expected<void, std::string> skip_dynamic_block(BitReader& in) {
  const int hlit = static_cast<int>(in.take(5)) + 257;
  const int hdist = static_cast<int>(in.take(5)) + 1;
  std::array<std::uint8_t, 320> lengths{};
  if (auto r = read_code_lengths(in, lengths.data(), hlit + hdist); !r) return r;
  if (lengths[kEndOfBlock] == 0) return Error("deflate block has no end-of-block code");
  HuffmanTable litlen, dist;
  if (!litlen.build(lengths.data(), hlit, length_extra_bits) ||
      !dist.build(lengths.data() + hlit, hdist, distance_extra_bits)) {
    return Error("invalid Huffman code in deflate stream");
  }
  return skip_symbols(in, litlen, dist);
}

std::expected<void, std::string> skip_stored_block(BitReader& in) {
  in.align();
  const std::uint32_t len = in.take(16);
  const std::uint32_t nlen = in.take(16);
  if ((len ^ nlen) != 0xffff) return Error("stored deflate block has a corrupt length");
  in.seek(in.position() + std::size_t{len} * 8);
  return {};
}

// Bit position of the final block's header, and of the bit after its end.
struct FinalBlock {
  std::size_t header_bit;
  std::size_t end_bit;
};

std::expected<FinalBlock, std::string> find_final_block(const std::vector<std::uint8_t>& s) {
  BitReader in(s.data(), s.size());
  for (;;) {
    const std::size_t header = in.position();
    const bool final = in.take(1) != 0;
    const std::uint32_t type = in.take(2);
    std::expected<void, std::string> r;
    if (type == 0) {
      r = skip_stored_block(in);
    } else if (type == 1) {
      r = skip_fixed_block(in);
    } else if (type == 2) {
      r = skip_dynamic_block(in);
    } else {
      r = Error("invalid deflate block type");
    }
    if (!r) return std::unexpected(r.error());
    if (in.overrun()) return Error("deflate stream ends inside a block");
    if (final) return FinalBlock{header, in.position()};
  }
}

}  // namespace

std::expected<void, std::string> make_deflate_joinable(std::vector<std::uint8_t>& stream) {
  const auto final = find_final_block(stream);
  if (!final) return std::unexpected(final.error());
  const std::size_t end = final->end_bit;
  if ((end + 7) / 8 != stream.size()) return Error("data follows the final deflate block");
  stream[final->header_bit / 8] &= static_cast<std::uint8_t>(~(1u << (final->header_bit % 8)));
  // Padding after the last block is not guaranteed to be zero; the empty stored
  // block's 3 header bits (not final, type 0) start right at `end`.
  if (end % 8 != 0) stream.back() &= static_cast<std::uint8_t>((1u << (end % 8)) - 1);
  stream.resize((end + 3 + 7) / 8, 0);
  stream.insert(stream.end(), {0x00, 0x00, 0xff, 0xff});
  return {};
}

}  // namespace tovik
