// Finding repeats (LZ77) in filtered PNG rows, fast.
//
// Screenshots filter to long runs of zeros (flat areas) broken by text and
// edges, whose glyphs repeat along a row; photographs filter to noise that
// hardly repeats. The matcher therefore looks for two things only: the pixel
// to the left repeating (which covers every run of zeros) and an earlier
// occurrence of the next 8 bytes, remembered by a hash of them. Where nothing
// matches for a while it looks at fewer places, so noise costs little.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tovik::png::deflate {

inline constexpr int kLitLenSymbols = 286;  // literals, end of block, 29 lengths
inline constexpr int kEndOfBlock = 256;
inline constexpr int kDistanceSymbols = 30;
inline constexpr std::size_t kWindow = 32768;  // the farthest a match may look back
inline constexpr unsigned kMinMatch = 3, kMaxMatch = 258;

/// Literal bytes followed by a copy of earlier bytes.
struct Sequence {
  std::uint32_t literals;  // count of literal bytes before the copy
  std::uint32_t length;    // bytes copied, at least 3, or 0 after the last literals
  std::uint32_t distance;  // how far back the copy starts, 1..32768
};

/// A copy longer than deflate's longest, as pieces of 258 bytes and at most
/// two shorter ones (none below 3 bytes).
struct Pieces {
  std::uint32_t full;              // pieces of 258 bytes
  std::uint16_t rest[2] = {0, 0};  // then these, where not 0
};

inline Pieces split_copy(std::uint32_t length) {
  Pieces p{length / kMaxMatch};
  const std::uint32_t rest = length % kMaxMatch;
  if (rest == 0) return p;
  if (rest >= kMinMatch || p.full == 0) {
    p.rest[0] = static_cast<std::uint16_t>(rest);
  } else {  // 258 + 1 or 2: 256 or 257, then 3
    --p.full;
    p.rest[0] = static_cast<std::uint16_t>(kMaxMatch + rest - kMinMatch);
    p.rest[1] = kMinMatch;
  }
  return p;
}

/// How often each symbol of the two alphabets occurs.
struct Histograms {
  std::array<std::uint32_t, kLitLenSymbols> litlen{};
  std::array<std::uint32_t, kDistanceSymbols> distance{};
};

/// A length or distance as deflate writes it: a symbol, then extra bits.
struct Symbol {
  std::uint16_t symbol;  // 257..285 for lengths, 0..29 for distances
  std::uint8_t extra_bits;
  std::uint16_t extra;
};

/// `length` is 3..258.
inline Symbol length_symbol(unsigned length) {
  if (length == kMaxMatch) return {285, 0, 0};
  const unsigned x = length - kMinMatch;
  if (x < 8) return {static_cast<std::uint16_t>(257 + x), 0, 0};
  const unsigned b = 31 - static_cast<unsigned>(__builtin_clz(x));  // 3..7
  return {static_cast<std::uint16_t>(257 + 4 * (b - 1) + ((x >> (b - 2)) & 3)),
          static_cast<std::uint8_t>(b - 2), static_cast<std::uint16_t>(x & ((1u << (b - 2)) - 1))};
}

/// `distance` is 1..32768.
inline Symbol distance_symbol(unsigned distance) {
  const unsigned x = distance - 1;
  if (x < 4) return {static_cast<std::uint16_t>(x), 0, 0};
  const unsigned b = 31 - static_cast<unsigned>(__builtin_clz(x));  // 2..14
  return {static_cast<std::uint16_t>(2 * b + ((x >> (b - 1)) & 1)),
          static_cast<std::uint8_t>(b - 1), static_cast<std::uint16_t>(x & ((1u << (b - 1)) - 1))};
}

/// Where filtered PNG rows lie in the data: rows of `stride` bytes, the
/// first byte of the data being byte `offset` of a row. A stride of 0: no rows.
struct Rows {
  std::size_t stride = 0;
  std::size_t offset = 0;
};

class Matcher {
 public:
  Matcher();

  /// Turns `data` into sequences that reproduce it exactly, replacing the
  /// previous ones; copies never reach before the start of `data`.
  /// `rows` describes filtered PNG rows (a filter type byte, then 4-byte
  /// pixels), so that earlier occurrences are looked for at pixel boundaries
  /// only; the default, no rows, looks at every byte.
  void parse(std::span<const std::uint8_t> data, const Rows& rows = {});

  const std::vector<Sequence>& sequences() const { return sequences_; }
  const Histograms& histograms() const { return histograms_; }

 private:
  void count_literals(const std::uint8_t* p, std::size_t count);
  void add(const std::uint8_t* literals, std::size_t count, std::size_t length,
           std::size_t distance);

  // Positions are kept as base_ + offset, so that entries of earlier calls
  // fail the distance check and the table needs no clearing between calls.
  std::vector<std::uint32_t> table_;
  std::uint32_t base_ = 0;
  std::vector<Sequence> sequences_;
  Histograms histograms_;
  static constexpr std::size_t kSampledLiterals = 256;
  std::array<std::array<std::uint32_t, 256>, 4> literal_counts_{};
  bool sampled_ = false;
};

}  // namespace tovik::png::deflate
