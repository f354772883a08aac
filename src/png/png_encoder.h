// PNG encoding of 8-bit RGBA images, fast enough for a 4K screenshot per key press.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tovik {

/// How the encoder splits its work. The defaults suit screenshots; tests use
/// small strips to run the multi-strip path on small images.
struct PngEncodeOptions {
  /// Worker threads, the calling thread included; 0 picks one per core, at most 8.
  unsigned threads = 0;
  /// Bytes of filtered rows compressed as one independent piece (at least one row).
  /// Pieces this small are still in the processor's cache when the compressor
  /// reads what the filter wrote, and stay within what the allocator reuses from
  /// call to call (no fresh pages to fault in). A 4K screenshot took 36 ms with
  /// 256 KiB pieces and 58 ms with 2 MiB ones, on two cores.
  std::size_t strip_bytes = std::size_t{256} << 10;
};

/// Encodes `rgba` (4 bytes per pixel in the order red, green, blue, alpha; rows
/// top to bottom, each directly after the previous one) as a complete PNG file:
/// colour type 6, bit depth 8, no interlacing, each row filtered with the filter
/// that suits it best, compressed at a fast level by several threads.
/// Errors: a zero or too large dimension, a byte count other than
/// width * height * 4, or a failure of the compressor or the memory allocator;
/// no output then.
std::expected<std::string, std::string> encode_png(std::uint32_t width, std::uint32_t height,
                                                   std::span<const std::uint8_t> rgba,
                                                   const PngEncodeOptions& options = {});

}  // namespace tovik
