#include "platform/win32/png_image.h"

#include <spng.h>

#include <memory>
#include <new>

namespace tovik::win32 {
namespace {

using Context = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

std::expected<RgbaImage, std::string> failure(int code) {
  return std::unexpected(std::string(spng_strerror(code)));
}

// Deflate packs at most 1032 bytes into one, so a file can hold the image data of only
// so many rows; a header that claims more is lying, and is refused before anything is
// allocated for it.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

bool data_can_hold(const spng_ihdr& ihdr, std::size_t file_size) {
  int channels = 1;
  if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR) channels = 3;
  if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA) channels = 2;
  if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) channels = 4;
  const std::uint64_t row_bytes = (std::uint64_t{ihdr.width} * channels * ihdr.bit_depth + 7) / 8;
  const std::uint64_t filtered = std::uint64_t{ihdr.height} * (row_bytes + 1);
  return filtered <= std::uint64_t{file_size} * kMaxDeflateRatio;
}

}  // namespace

std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> png) {
  const Context ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return std::unexpected(std::string("out of memory"));
  if (int rc = spng_set_png_buffer(ctx.get(), png.data(), png.size()); rc != 0) return failure(rc);
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0) return failure(rc);
  if (std::uint64_t{ihdr.width} * ihdr.height * 4 > kMaxDecodedBytes) {
    return std::unexpected("a picture of " + std::to_string(ihdr.width) + "x" +
                           std::to_string(ihdr.height) + " pixels is too large");
  }
  if (!data_can_hold(ihdr, png.size())) {
    return std::unexpected("the file cannot hold the data of " + std::to_string(ihdr.width) + "x" +
                           std::to_string(ihdr.height) + " pixels");
  }
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); rc != 0) {
    return failure(rc);
  }
  RgbaImage image{.width = ihdr.width, .height = ihdr.height};
  try {
    image.pixels.resize(size);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
  if (int rc =
          spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
      rc != 0) {
    return failure(rc);
  }
  // The image decode stops after the last row; reading on to IEND checks the CRC of
  // the last IDAT chunk and everything after it.
  if (int rc = spng_decode_chunks(ctx.get()); rc != 0) return failure(rc);
  return image;
}

}  // namespace tovik::win32
