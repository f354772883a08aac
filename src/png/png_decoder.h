// Decoding the PNG files that screenshot tools leave on the clipboard.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "simd.h"

namespace tovik::png {

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t>
      rgba;  ///< 8 bits each, top row first; alpha 255 where the file has none
};

/// Which decoder runs. Auto sends non-interlaced 8-bit RGB and RGBA files (what
/// screenshot tools write) to the fast path and everything else to libspng;
/// LibspngOnly exists to compare the two.
enum class PngRoute { Auto, LibspngOnly };

struct PngDecodeOptions {
  PngRoute route = PngRoute::Auto;
  Simd simd = Simd::Auto;  ///< Off: the fast path unfilters rows without vector instructions
};

/// Decodes a whole PNG file held in memory. A file cut short or damaged anywhere up
/// to its IEND chunk is refused: every chunk's CRC and the zlib stream's Adler-32
/// are checked, and the stream must fill the picture exactly.
std::expected<DecodedPng, std::string> decode_png(std::span<const std::uint8_t> file,
                                                  PngDecodeOptions options = {});

}  // namespace tovik::png
