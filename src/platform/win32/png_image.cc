#include "platform/win32/png_image.h"

#include <utility>

#include "png/png_decoder.h"

namespace tovik::win32 {
namespace {

std::uint32_t load_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> png) {
  // IHDR's width and height sit at a fixed place after the signature; a picture no screen
  // clip comes near is refused before the decoder sizes anything by it.
  if (png.size() >= 24) {
    const std::uint32_t width = load_be32(png.data() + 16);
    const std::uint32_t height = load_be32(png.data() + 20);
    if (std::uint64_t{width} * height * 4 > kMaxDecodedBytes) {
      return std::unexpected("a picture of " + std::to_string(width) + "x" +
                             std::to_string(height) + " pixels is too large");
    }
  }
  // The same decoder as the X clipboard's: every chunk's CRC, the zlib stream's
  // Adler-32 and its exact length are checked, so no partial picture comes back.
  auto decoded = png::decode_png(png);
  if (!decoded) return std::unexpected(decoded.error());
  return RgbaImage{
      .width = decoded->width, .height = decoded->height, .pixels = std::move(decoded->rgba)};
}

}  // namespace tovik::win32
