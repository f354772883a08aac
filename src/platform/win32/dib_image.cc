/*
 * Turns the bytes of one bitmap into RGBA pixels in stages, each relying on what the one before
 * has checked. The header fields are read and validated first; the layout step then works out the
 * channel masks, the offset of the first row and the stride, and proves that the rows fit in the
 * data. Only then is the output allocated and filled, without further bounds checks. A last pass
 * settles whether the alpha bytes meant anything.
 */
#include "platform/win32/dib_image.h"

#include <bit>
#include <cstdlib>

namespace tovik::win32 {
namespace {

// wingdi.h's values, spelled out so this file needs no Windows header.
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr std::uint32_t kV2HeaderSize = 52;    // + red, green, blue masks
constexpr std::uint32_t kV3HeaderSize = 56;    // + alpha mask
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::uint32_t kV5HeaderSize = 124;

// Assembled byte by byte as little-endian, so neither the alignment of the data nor the host's
// byte order matters. The caller must have made sure that `at + 3` lies inside the span.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
std::int32_t i32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int32_t>(u32_at(b, at));
}
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

struct Header {
  std::uint32_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  std::uint16_t bit_count = 0;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
};

// One colour channel of a BI_BITFIELDS pixel: where its bits sit and how many there are.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  // A zero mask means an absent channel and returns early, because a shift by `32 - bits` would be
  // undefined for it. Any other mask, moved down to bit 0, must be a solid run of ones: 0x00FF0000
  // gives shift 16 and 8 bits, and 0xFF equals 0xFFFFFFFF >> 24.
  static std::expected<Channel, std::string> from_mask(std::uint32_t mask) {
    if (mask == 0) return Channel{};
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    if ((mask >> shift) != (std::uint32_t{0xFFFFFFFF} >> (32 - bits))) {
      return std::unexpected(std::string("a colour mask whose bits are not contiguous"));
    }
    return Channel{mask, shift, bits};
  }
  std::uint8_t value(std::uint32_t pixel) const {
    if (bits == 0) return 0;
    const std::uint64_t raw = (pixel & mask) >> shift;
    if (bits == 8) return static_cast<std::uint8_t>(raw);
    // Scales to 0..255, rounded to nearest, in 64 bits because a mask may be 32 bits wide. With 5
    // bits `top` is 31: raw 31 gives 255, raw 16 gives (4080 + 15) / 31 = 132.
    const std::uint64_t top = (std::uint64_t{1} << bits) - 1;
    return static_cast<std::uint8_t>((raw * 255 + top / 2) / top);
  }
};

struct Layout {
  Channel red, green, blue, alpha;
  bool has_alpha = false;
  std::uint64_t pixels_at = 0;  // offset of the first row
  std::uint64_t stride = 0;     // bytes per row, padded to 4
};

std::expected<Header, std::string> read_header(std::span<const std::uint8_t> dib) {
  if (dib.size() < 4) return std::unexpected(std::string("shorter than a bitmap header"));
  Header h;
  h.size = u32_at(dib, 0);
  if (h.size != kInfoHeaderSize && h.size != kV2HeaderSize && h.size != kV3HeaderSize &&
      h.size != kV4HeaderSize && h.size != kV5HeaderSize) {
    return std::unexpected("a bitmap header of unknown size " + std::to_string(h.size));
  }
  // Once this holds, at least 40 bytes are present, so the fixed offsets below need no checks of
  // their own.
  if (dib.size() < h.size) return std::unexpected(std::string("shorter than its own header"));
  const std::int32_t width = i32_at(dib, 4);
  const std::int32_t height = i32_at(dib, 8);
  if (width <= 0 || height == 0) return std::unexpected(std::string("no pixels"));
  h.width = static_cast<std::uint32_t>(width);
  h.top_down = height < 0;
  // Widened before the sign is dropped, since the lowest height, -2147483648, has no positive
  // 32-bit counterpart.
  h.height = static_cast<std::uint32_t>(std::llabs(static_cast<long long>(height)));
  h.bit_count = u16_at(dib, 14);
  h.compression = u32_at(dib, 16);
  h.colours_used = u32_at(dib, 32);
  return h;
}

std::expected<Layout, std::string> read_layout(const Header& h, std::span<const std::uint8_t> dib) {
  const bool bitfields = h.compression == kBiBitfields;
  if (h.compression != kBiRgb && !bitfields) {
    return std::unexpected("compression " + std::to_string(h.compression) + " is not supported");
  }
  if (h.bit_count != 32 && !(h.bit_count == 24 && !bitfields)) {
    return std::unexpected(std::to_string(h.bit_count) + " bits per pixel are not supported");
  }
  Layout layout;
  std::uint64_t after_header = h.size;
  if (bitfields) {
    // The masks sit right after the 40 bytes of the first header version: inside the
    // header from the 52-byte version on, else as three values following it.
    constexpr std::size_t masks_at = kInfoHeaderSize;
    if (h.size == kInfoHeaderSize) after_header += 12;
    if (dib.size() < after_header) return std::unexpected(std::string("shorter than its masks"));
    auto red = Channel::from_mask(u32_at(dib, masks_at));
    auto green = Channel::from_mask(u32_at(dib, masks_at + 4));
    auto blue = Channel::from_mask(u32_at(dib, masks_at + 8));
    if (!red || !green || !blue) {
      return std::unexpected(!red ? red.error() : !green ? green.error() : blue.error());
    }
    if (red->bits == 0 || green->bits == 0 || blue->bits == 0) {
      return std::unexpected(std::string("a colour mask of zero"));
    }
    layout.red = *red;
    layout.green = *green;
    layout.blue = *blue;
    if (h.size >= kV3HeaderSize) {
      auto alpha = Channel::from_mask(u32_at(dib, 52));
      if (!alpha) return std::unexpected(alpha.error());
      layout.alpha = *alpha;
      layout.has_alpha = alpha->bits != 0;
    }
  } else if (h.bit_count == 32) {
    // BI_RGB keeps blue, green, red and a fourth byte that holds alpha when anything does.
    layout.blue = {0x000000FF, 0, 8};
    layout.green = {0x0000FF00, 8, 8};
    layout.red = {0x00FF0000, 16, 8};
    layout.alpha = {0xFF000000, 24, 8};
    layout.has_alpha = true;
  }
  // An optional colour table (palette hints) may sit between the header and the rows.
  layout.pixels_at = after_header + std::uint64_t{h.colours_used} * 4;
  // Rounds the row's bits up to whole 32-bit units: 3 pixels of 24 bits are 72 bits, (72 + 31) /
  // 32 = 3 units, so 12 bytes for 9 bytes of colour.
  layout.stride = (std::uint64_t{h.width} * h.bit_count + 31) / 32 * 4;
  // Must come before the next test, whose unsigned subtraction would otherwise wrap around. That
  // test divides by the height, nonzero since `read_header`, because stride times height could
  // overflow.
  if (layout.pixels_at > dib.size()) return std::unexpected(std::string("shorter than its table"));
  if (layout.stride > (dib.size() - layout.pixels_at) / h.height) {
    return std::unexpected("rows for " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                           " do not fit in " + std::to_string(dib.size()) + " bytes");
  }
  return layout;
}

void decode_row(const Header& h, const Layout& layout, const std::uint8_t* in, std::uint8_t* out) {
  for (std::uint32_t x = 0; x < h.width; ++x, out += 4) {
    if (h.bit_count == 24) {
      const std::uint8_t* p = in + std::size_t{x} * 3;
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
      out[3] = 255;
      continue;
    }
    const std::uint8_t* p = in + std::size_t{x} * 4;
    const std::uint32_t pixel = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    out[0] = layout.red.value(pixel);
    out[1] = layout.green.value(pixel);
    out[2] = layout.blue.value(pixel);
    out[3] = layout.has_alpha ? layout.alpha.value(pixel) : 255;
  }
}

// A single nonzero alpha byte proves the channel is in use and leaves the whole image as it is,
// its transparent pixels included.
void opaque_when_alpha_unset(RgbaImage& image) {
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != 0) return;
  }
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
}

}  // namespace

std::expected<RgbaImage, std::string> decode_dib(std::span<const std::uint8_t> dib) {
  auto header = read_header(dib);
  if (!header) return std::unexpected(header.error());
  auto layout = read_layout(*header, dib);
  if (!layout) return std::unexpected(layout.error());

  RgbaImage image{.width = header->width, .height = header->height};
  const std::size_t row_bytes = std::size_t{header->width} * 4;
  // The layout check bounds this allocation: each pixel took at least 3 bytes of input for 4 of
  // output, so a few bytes claiming a huge size never get here.
  image.pixels.resize(row_bytes * header->height);
  for (std::uint32_t y = 0; y < header->height; ++y) {
    // Bottom-up rows are read in reverse: with height 3, output row 0 comes from stored row 2.
    const std::uint32_t source_row = header->top_down ? y : header->height - 1 - y;
    const std::uint8_t* in = dib.data() + layout->pixels_at + source_row * layout->stride;
    decode_row(*header, *layout, in, image.pixels.data() + y * row_bytes);
  }
  if (layout->has_alpha) opaque_when_alpha_unset(image);
  return image;
}

}  // namespace tovik::win32
