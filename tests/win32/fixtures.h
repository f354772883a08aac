// Pictures in the clipboard's formats, built by the tests themselves: PNG files of any
// colour type and bit depth (zlib and CRC-32 done here, so the decoder under test is
// not also the judge), and device-independent bitmaps in each header version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/services.h"

namespace tovik::win32::fixtures {

using Bytes = std::vector<std::uint8_t>;

/// Every pixel different from its neighbours in every channel, so that swapped
/// channels, flipped rows or shifted columns show. Alpha varies unless `opaque`.
RgbaImage pattern(std::uint32_t width, std::uint32_t height, bool opaque = false);

// ---------------------------------------------------------------- PNG

/// A PNG chunk: length, type, data, CRC.
Bytes png_chunk(const std::string& type, const Bytes& data);
/// A whole PNG file from raw image data (each row already preceded by its filter byte).
Bytes png_file(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
               std::uint8_t colour_type, const Bytes& filtered_rows,
               const std::vector<Bytes>& chunks_before_idat = {});
/// 8-bit RGBA (colour type 6), filter type 0.
Bytes png_from_rgba(const RgbaImage& image);

// ---------------------------------------------------------------- DIB

struct DibLayout {
  std::uint32_t header_size = 40;  // 40, 52, 56, 108 or 124
  std::uint16_t bit_count = 32;    // 24 or 32
  bool bitfields = false;          // BI_BITFIELDS, with the masks below
  bool top_down = false;           // negative height
  std::uint32_t red_mask = 0x00FF0000, green_mask = 0x0000FF00, blue_mask = 0x000000FF;
  std::uint32_t alpha_mask = 0xFF000000;  // written for headers of 56 bytes and more
  std::uint32_t colours_used = 0;         // a colour table of this many entries
};
/// A packed DIB holding `image` laid out as asked; 24-bit drops alpha. The masks must
/// be the default 8-bit ones or an arrangement of them.
Bytes dib(const RgbaImage& image, const DibLayout& layout);

}  // namespace tovik::win32::fixtures
