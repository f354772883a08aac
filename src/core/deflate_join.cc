/*
 * Walks a deflate stream bit by bit, without decompressing it, to find where its final block
 * begins and ends, then changes the stream so that more blocks can follow. One BitReader passes by
 * reference from find_final_block through the block skippers to HuffmanTable::decode, and each
 * step leaves its position where the next one starts. The stream is altered only after the whole
 * walk and the length check succeed, so a failure leaves it as it was.
 */
#include "core/deflate_join.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace tovik {
namespace {

using Error = std::unexpected<std::string>;

// Reads the stream's bits least significant first, as deflate packs them.
// Reading past the end yields zero bits; `overrun` then tells.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Loads up to 8 bytes from the one holding the current bit. After the shift by at most 7, 57
  // bits remain, enough for the 16 that callers ask for at most.
  std::uint32_t peek(int n) const {
    const std::size_t byte = pos_ / 8;
    std::uint64_t word = 0;
    if (byte + 8 <= size_ && std::endian::native == std::endian::little) {
      std::memcpy(&word, data_ + byte, 8);
    } else {
      for (std::size_t i = 0; i < 8 && byte + i < size_; ++i) {
        word |= std::uint64_t{data_[byte + i]} << (8 * i);
      }
    }
    return static_cast<std::uint32_t>((word >> (pos_ % 8)) & ((std::uint64_t{1} << n) - 1));
  }
  void skip(int n) { pos_ += static_cast<std::size_t>(n); }
  std::uint32_t take(int n) {
    const std::uint32_t v = peek(n);
    skip(n);
    return v;
  }
  void align() { pos_ = (pos_ + 7) / 8 * 8; }
  std::size_t position() const { return pos_; }
  bool overrun() const { return pos_ > size_ * 8; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A canonical Huffman code as a table indexed by the next `bits` input bits;
// each entry holds the code length (0: no such code) and the symbol.
class HuffmanTable {
 public:
  static constexpr int kMaxBits = 15;

  // Lengths must be at most 15 and symbols below 512, since a symbol is packed into 9 bits. A code
  // that leaves some bit patterns unused is accepted; decode rejects those patterns.
  bool build(const std::uint8_t* lengths, int count) {
    std::array<int, kMaxBits + 1> per_length{};
    for (int s = 0; s < count; ++s) ++per_length[lengths[s]];
    per_length[0] = 0;
    bits_ = 1;
    int left = 1;  // codes still available at the current length
    std::array<std::uint32_t, kMaxBits + 1> next{};
    for (int len = 1; len <= kMaxBits; ++len) {
      // Each extra bit doubles the free codes: lengths 1, 2, 2 leave 1, then 0, while three codes
      // of length 1 give 2 - 3 = -1.
      left = left * 2 - per_length[len];
      if (left < 0) return false;  // over-subscribed
      if (per_length[len] != 0) bits_ = len;
      // First code of each length; for lengths 1, 2, 2 these are 0 and (0 + 1) << 1 = 2, so the
      // codes are 0, 10 and 11.
      next[len] = len == 1 ? 0 : (next[len - 1] + per_length[len - 1]) << 1;
    }
    table_.assign(std::size_t{1} << bits_, 0);
    for (int s = 0; s < count; ++s) {
      const int len = lengths[s];
      if (len == 0) continue;
      // Codes arrive highest bit first, but peek puts the first bit lowest, hence the reversal.
      // Code 10 lands at index 1, and in a table of 8 also at 5, because the bit after it can be
      // either.
      const std::uint32_t code = reverse(next[len]++, len);
      for (std::size_t i = code; i < table_.size(); i += std::size_t{1} << len) {
        table_[i] = static_cast<std::uint16_t>(len << 9 | s);
      }
    }
    return true;
  }

  // -1 when the bits start no code of this table.
  int decode(BitReader& in) const {
    // Looks at as many bits as the longest code has but consumes only the matched code's length.
    // Needs a successful build first, because the table starts empty.
    const std::uint16_t entry = table_[in.peek(bits_)];
    if (entry == 0) return -1;
    in.skip(entry >> 9);
    return entry & 0x1ff;
  }

 private:
  static std::uint32_t reverse(std::uint32_t code, int len) {
    std::uint32_t r = 0;
    for (int i = 0; i < len; ++i) r |= ((code >> i) & 1) << (len - 1 - i);
    return r;
  }

  int bits_ = 1;
  std::vector<std::uint16_t> table_;
};

constexpr int kEndOfBlock = 256;

// Symbol 265 gives 8 / 4 - 1 = 1 and 284 gives 27 / 4 - 1 = 5; 285 is the exception with none.
int length_extra_bits(int symbol) {  // symbol 257..285
  const int i = symbol - 257;
  return i < 8 || i == 28 ? 0 : i / 4 - 1;
}

int distance_extra_bits(int symbol) { return symbol < 4 ? 0 : symbol / 2 - 1; }

// Steps over the symbols of one compressed block up to its end-of-block code.
std::expected<void, std::string> skip_symbols(BitReader& in, const HuffmanTable& litlen,
                                              const HuffmanTable& dist) {
  for (;;) {
    // Past the end the reader supplies zeros, which may go on decoding as valid symbols, so this
    // check is what ends the loop on truncated input.
    if (in.overrun()) return Error("deflate stream ends inside a block");
    const int sym = litlen.decode(in);
    if (sym < 0 || sym > 285) return Error("invalid literal/length code in deflate stream");
    if (sym < kEndOfBlock) continue;
    if (sym == kEndOfBlock) return {};
    in.skip(length_extra_bits(sym));
    const int d = dist.decode(in);
    if (d < 0 || d > 29) return Error("invalid distance code in deflate stream");
    in.skip(distance_extra_bits(d));
  }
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
    t.first.build(lit.data(), 288);
    t.second.build(dist.data(), 32);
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
  // The lengths of both codes form one run, so a repeat may cross from the literal/length part
  // into the distance part.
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
  // Holds the largest possible header: 257 + 31 literal/length and 1 + 31 distance lengths make
  // 320.
  std::array<std::uint8_t, 320> lengths{};
  if (auto r = read_code_lengths(in, lengths.data(), hlit + hdist); !r) return r;
  if (lengths[kEndOfBlock] == 0) return Error("deflate block has no end-of-block code");
  HuffmanTable litlen, dist;
  if (!litlen.build(lengths.data(), hlit) || !dist.build(lengths.data() + hlit, hdist)) {
    return Error("invalid Huffman code in deflate stream");
  }
  return skip_symbols(in, litlen, dist);
}

std::expected<void, std::string> skip_stored_block(BitReader& in) {
  in.align();
  const std::uint32_t len = in.take(16);
  const std::uint32_t nlen = in.take(16);
  // An empty stream reads as zeros, hence as a stored block, and fails here since 0 ^ 0 is not
  // 0xffff.
  if ((len ^ nlen) != 0xffff) return Error("stored deflate block has a corrupt length");
  // At most 65535 * 8 = 524280 bits, which fits an int; a skip beyond the input is caught by
  // find_final_block.
  in.skip(static_cast<int>(len * 8));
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
  // The final flag is the lowest of the header's 3 bits; header bit 10 is bit 2 of byte 1.
  stream[final->header_bit / 8] &= static_cast<std::uint8_t>(~(1u << (final->header_bit % 8)));
  // Padding after the last block is not guaranteed to be zero; the empty stored
  // block's 3 header bits (not final, type 0) start right at `end`.
  if (end % 8 != 0) stream.back() &= static_cast<std::uint8_t>((1u << (end % 8)) - 1);
  // Makes room for the 3 header bits: with end 13 they fit in byte 1 and nothing is added; with
  // end 14 a third byte is.
  stream.resize((end + 3 + 7) / 8, 0);
  // Length 0 and its complement, placed on a byte boundary, so the stream ends on one and the next
  // can follow directly.
  stream.insert(stream.end(), {0x00, 0x00, 0xff, 0xff});
  return {};
}

}  // namespace tovik
