// PNG encoding of 8-bit RGBA images, fast enough for a 4K screenshot per key press.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "simd.h"

namespace tovik::png {

/// How the encoder splits its work. The defaults suit screenshots; tests use
/// small strips to run the multi-strip path on small images.
struct PngEncodeOptions {
  /// Runs job(0) on the calling thread and job(1) ... job(count - 1) side by side on
  /// threads it starts, and returns once all have ended. A job whose thread could not
  /// start must still run, on the calling thread; no job throws. The encoder starts
  /// no thread of its own: without one it works alone on the calling thread.
  using SideBySide = std::function<void(unsigned count, const std::function<void(unsigned)>& job)>;

  /// Workers, the calling thread included, when `side_by_side` is given; 0 picks one
  /// per core, at most 8. Never more than the strips.
  unsigned threads = 0;
  /// Bytes of filtered rows compressed as one independent piece (at least one row).
  /// Pieces this small are still in the processor's cache (L2, on most
  /// processors) when the compressor reads what the filter wrote, and a 4K
  /// screenshot gives about 130 of them, which keeps every core busy to the end;
  /// each piece's code tables cost some 100 bytes.
  std::size_t strip_bytes = std::size_t{256} << 10;
  /// The vector instructions the encoder may use; all give the same file.
  Simd simd = Simd::Auto;
  /// Where the helper workers run; empty: nowhere, the caller encodes alone.
  SideBySide side_by_side;
};

/// Encodes `rgba` (4 bytes per pixel in the order red, green, blue, alpha; rows
/// top to bottom, each directly after the previous one) as a complete PNG file:
/// colour type 6, bit depth 8, no interlacing, each row filtered with the filter
/// that suits it best, the rows compressed in strips (by several threads when
/// `options.side_by_side` gives them), each strip with Huffman codes of its own,
/// into one zlib stream.
/// Errors: a zero or too large dimension, a byte count other than
/// width * height * 4, or a failure of the memory allocator; no output then.
std::expected<std::string, std::string> encode_png(std::uint32_t width, std::uint32_t height,
                                                   std::span<const std::uint8_t> rgba,
                                                   const PngEncodeOptions& options = {});

}  // namespace tovik::png
