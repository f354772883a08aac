// A deflate compressor for PNG image data, built for speed on screenshots.
//
// Each call compresses one piece of data into blocks of raw deflate (RFC 1951)
// that end on a byte boundary and refer to nothing before the piece, so that
// pieces compressed apart (on several threads) can be concatenated into one
// stream. Each block takes the smallest of three forms for its data: dynamic
// Huffman codes fitted to it, the fixed codes, or stored bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "deflate_matcher.h"
#include "simd.h"

namespace tovik::png::deflate {

class BitWriter;

/// Whether more pieces follow the one being compressed.
enum class Piece { More, Last };

class Encoder {
 public:
  /// Pieces larger than `max_block_bytes` are cut into blocks of that size:
  /// the matcher's positions and sequence counts stay small, and each block
  /// gets codes fitted to its part.
  explicit Encoder(Simd simd = Simd::Auto, std::size_t max_block_bytes = std::size_t{16} << 20)
      : simd_(simd), max_block_bytes_(max_block_bytes) {}

  /// Appends the blocks of `data` to `out`. With Piece::More, an empty stored
  /// block closes them, which brings the stream to a byte boundary without
  /// ending it; with Piece::Last, the last block is marked final and the
  /// stream ends. `data` may be empty.
  /// `rows` tells where rows of filtered PNG pixels lie in `data`, which
  /// speeds up the search for repeats (see Matcher::parse).
  void compress(std::span<const std::uint8_t> data, Piece piece, std::vector<std::uint8_t>& out,
                const Rows& rows = {});

 private:
  void compress_block(BitWriter& w, std::span<const std::uint8_t> data, const Rows& rows,
                      bool final);

  Simd simd_;
  std::size_t max_block_bytes_;
  Matcher matcher_;
  std::vector<std::uint8_t> scratch_;  // room for the worst case, reused
};

}  // namespace tovik::png::deflate
