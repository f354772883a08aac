/*
 * Builds test pictures in memory: a computed RGBA pattern, PNG files assembled chunk by chunk, and
 * packed DIBs. Bytes are appended to growing vectors, with integers going through small put
 * helpers, big-endian for PNG and little-endian for DIB. png_from_rgba prepares the rows and hands
 * them to png_file, which deflates them and wraps its own parts with png_chunk; dib writes header,
 * masks, colour table and rows in one pass. No state is kept between calls.
 */
#include "fixtures.h"

#include <zlib.h>

#include <bit>
#include <stdexcept>

namespace tovik::win32::fixtures {
namespace {

void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_le32(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_le16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

RgbaImage pattern(std::uint32_t width, std::uint32_t height, bool opaque) {
  RgbaImage image{width, height, {}};
  image.pixels.reserve(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Sums wrap modulo 256 in the cast. Pixel (1, 0) becomes 8, 7, 16 and, unless opaque, alpha
      // 33.
      image.pixels.push_back(static_cast<std::uint8_t>(x * 7 + y * 3 + 1));
      image.pixels.push_back(static_cast<std::uint8_t>(x * 5 + y * 11 + 2));
      image.pixels.push_back(static_cast<std::uint8_t>(x * 13 + y * 17 + 3));
      image.pixels.push_back(opaque ? 255 : static_cast<std::uint8_t>(x * 29 + y * 31 + 4));
    }
  }
  return image;
}

Bytes png_chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  // The CRC covers type and data but not the length, so it starts from this offset, 4.
  const std::size_t typed_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = ::crc32(0, out.data() + typed_at, static_cast<uInt>(out.size() - typed_at));
  put_be32(out, static_cast<std::uint32_t>(crc));
  return out;
}

Bytes png_file(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
               std::uint8_t colour_type, const Bytes& filtered_rows,
               const std::vector<Bytes>& chunks_before_idat) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  // Compression, filter and interlace methods are all 0, which brings the IHDR data to 13 bytes.
  ihdr.insert(ihdr.end(), {bit_depth, colour_type, 0, 0, 0});
  const Bytes head = png_chunk("IHDR", ihdr);
  out.insert(out.end(), head.begin(), head.end());
  // These are copied as they stand, so each must already be a complete chunk with length and CRC.
  for (const Bytes& chunk : chunks_before_idat) out.insert(out.end(), chunk.begin(), chunk.end());
  // compress2 reads packed_size as the buffer's capacity and overwrites it with the length really
  // used, hence the resize afterwards.
  uLongf packed_size = ::compressBound(static_cast<uLong>(filtered_rows.size()));
  Bytes packed(packed_size);
  if (::compress2(packed.data(), &packed_size, filtered_rows.data(),
                  static_cast<uLong>(filtered_rows.size()), 6) != Z_OK) {
    throw std::runtime_error("zlib failed");
  }
  packed.resize(packed_size);
  const Bytes idat = png_chunk("IDAT", packed);
  out.insert(out.end(), idat.begin(), idat.end());
  const Bytes end = png_chunk("IEND", {});
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

Bytes png_from_rgba(const RgbaImage& image) {
  Bytes rows;
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    rows.push_back(0);
    const auto* row = image.pixels.data() + y * row_bytes;
    rows.insert(rows.end(), row, row + row_bytes);
  }
  return png_file(image.width, image.height, 8, 6, rows);
}

Bytes dib(const RgbaImage& image, const DibLayout& layout) {
  Bytes out;
  put_le32(out, layout.header_size);
  put_le32(out, image.width);
  const auto height = static_cast<std::int32_t>(image.height);
  // A negative height marks top-down rows; a height of 5 is then stored as 0xFFFFFFFB.
  put_le32(out, static_cast<std::uint32_t>(layout.top_down ? -height : height));
  put_le16(out, 1);
  put_le16(out, layout.bit_count);
  put_le32(out, layout.bitfields ? 3 : 0);
  // Rows are rounded up to whole 32-bit units: 7 pixels at 24 bits take 21 bytes, and (168 + 31) /
  // 32 * 4 gives 24.
  const std::uint32_t stride = (image.width * layout.bit_count + 31) / 32 * 4;
  put_le32(out, stride * image.height);
  put_le32(out, 2835);  // 72 dpi
  put_le32(out, 2835);
  put_le32(out, layout.colours_used);
  put_le32(out, 0);
  if (layout.header_size >= 52) {
    put_le32(out, layout.red_mask);
    put_le32(out, layout.green_mask);
    put_le32(out, layout.blue_mask);
  }
  if (layout.header_size >= 56) put_le32(out, layout.alpha_mask);
  out.resize(layout.header_size, 0);  // colour space, end points, gamma, intent, profile: zero
  // A 40-byte header has no mask fields, so the three masks follow it and are not counted in
  // header_size.
  if (layout.header_size == 40 && layout.bitfields) {
    put_le32(out, layout.red_mask);
    put_le32(out, layout.green_mask);
    put_le32(out, layout.blue_mask);
  }
  for (std::uint32_t i = 0; i < layout.colours_used; ++i) put_le32(out, 0x00102030 + i);

  // With bitfields and a header under 56 bytes there is nowhere to declare an alpha mask, so it
  // counts as 0 and the alpha bits of the pixels stay 0.
  const std::uint32_t masks[4] = {
      layout.red_mask, layout.green_mask, layout.blue_mask,
      layout.header_size >= 56 || !layout.bitfields ? layout.alpha_mask : 0u};
  for (std::uint32_t row = 0; row < image.height; ++row) {
    const std::uint32_t y = layout.top_down ? row : image.height - 1 - row;
    const std::size_t row_start = out.size();
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
      if (layout.bit_count == 24) {
        out.insert(out.end(), {p[2], p[1], p[0]});
        continue;
      }
      std::uint32_t word = 0;
      for (int c = 0; c < 4; ++c) {
        // The mask's trailing zeros give the shift, so 0x00FF0000 moves red up by 16. With the
        // default masks, pixel 8, 7, 16, 33 becomes 0x21080710. A zero mask is skipped because it
        // would mean a shift by 32, which is undefined.
        if (masks[c] != 0) word |= std::uint32_t{p[c]} << std::countr_zero(masks[c]);
      }
      put_le32(out, word);
    }
    // Pads the row to the stride; this matters for 24-bit rows, as 32-bit ones already fill it.
    out.resize(row_start + stride, 0);
  }
  return out;
}

}  // namespace tovik::win32::fixtures
