#include "png_decoder.h"

#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "png_unfilter.h"

namespace tovik::png {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Beyond this the fast path steps aside and libspng's own limits decide.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::uint64_t kFastPathMaxBytes = std::uint64_t{1} << 30;
constexpr std::uint32_t kMaxChunkLength = 0x7fffffff;

std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

struct FastLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;                  ///< 3 (RGB) or 4 (RGBA)
  std::uint64_t filtered_bytes = 0;  ///< the inflated image data the header promises
  std::vector<Bytes> image_data;     ///< the IDAT chunks' data, in order
};

// What the chunk walk found: a file for the fast path, or one to hand to libspng.
struct LibspngFile {};
using Walk = std::expected<std::variant<FastLayout, LibspngFile>, std::string>;

bool is_type(const std::uint8_t* type, std::string_view name) {
  return std::memcmp(type, name.data(), 4) == 0;
}

// Reads IHDR: the fast path takes 8-bit RGB or RGBA without interlacing.
std::expected<bool, std::string> read_header(Bytes data, FastLayout& layout) {
  if (data.size() != 13) return std::unexpected("IHDR chunk has the wrong length");
  layout.width = load_be32(data.data());
  layout.height = load_be32(data.data() + 4);
  const std::uint8_t depth = data[8], colour = data[9], interlace = data[12];
  if (layout.width == 0 || layout.height == 0 || layout.width > kMaxChunkLength ||
      layout.height > kMaxChunkLength) {
    return std::unexpected("image dimensions are invalid");
  }
  if (data[10] != 0 || data[11] != 0 || interlace > 1) {
    return std::unexpected("unknown compression, filter or interlace method");
  }
  layout.channels = colour == 2 ? 3 : colour == 6 ? 4 : 0;
  const int samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  const std::uint64_t row_bytes = (std::uint64_t{layout.width} * samples * depth + 7) / 8;
  layout.filtered_bytes = std::uint64_t{layout.height} * (row_bytes + 1);
  const std::uint64_t bytes = std::uint64_t{layout.width} * layout.height * 4;
  return depth == 8 && layout.channels != 0 && interlace == 0 && bytes <= kFastPathMaxBytes;
}

// Walks every chunk up to IEND, checking lengths and CRCs, and gathers the image
// data. Whatever the fast path does not handle is left to libspng, which checks it
// all again, except that it lets a file end early within IEND.
Walk walk_chunks(Bytes file) {
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
    return std::unexpected("not a PNG file");
  }
  FastLayout layout;
  std::size_t at = 8;
  bool header = false, data_ended = false, fast = false;
  for (;;) {
    if (file.size() - at < 12) return std::unexpected("file is cut short");
    const std::uint32_t length = load_be32(file.data() + at);
    if (length > kMaxChunkLength) return std::unexpected("chunk length is invalid");
    if (file.size() - at - 12 < length) return std::unexpected("file is cut short");
    const std::uint8_t* type = file.data() + at + 4;
    const Bytes data(type + 4, length);
    const std::uint32_t stored_crc = load_be32(type + 4 + length);
    if (libdeflate_crc32(0, type, 4 + std::size_t{length}) != stored_crc) {
      return std::unexpected("CRC mismatch in " +
                             std::string(reinterpret_cast<const char*>(type), 4) + " chunk");
    }
    at += 12 + std::size_t{length};

    if (!header) {
      if (!is_type(type, "IHDR")) return std::unexpected("IHDR chunk missing");
      auto takes_fast_path = read_header(data, layout);
      if (!takes_fast_path) return std::unexpected(takes_fast_path.error());
      fast = *takes_fast_path;
      header = true;
    } else if (is_type(type, "IDAT")) {
      if (data_ended) return std::unexpected("IDAT chunks are not consecutive");
      layout.image_data.push_back(data);
    } else if (is_type(type, "IEND")) {
      break;
    } else {
      if (!layout.image_data.empty()) data_ended = true;
      // A transparent colour key needs alpha made from RGB: libspng's job.
      if (is_type(type, "tRNS")) fast = false;
      const bool critical = (type[0] & 0x20) == 0;
      if (critical && !is_type(type, "PLTE")) return std::unexpected("unknown critical chunk");
    }
  }
  if (layout.image_data.empty()) return std::unexpected("IDAT chunk missing");
  // Deflate packs at most 1032 bytes into one: a header promising more image data than
  // its chunks could hold is lying, and must not make us allocate the picture it claims.
  std::uint64_t stored = 0;
  for (Bytes part : layout.image_data) stored += part.size();
  if (layout.filtered_bytes > stored * kMaxDeflateRatio) {
    return std::unexpected("the file cannot hold the data of " + std::to_string(layout.width) +
                           "x" + std::to_string(layout.height) + " pixels");
  }
  if (!fast) return LibspngFile{};
  return layout;
}

std::expected<DecodedPng, std::string> decode_fast(const FastLayout& layout, Simd simd) {
  const std::size_t row_bytes = std::size_t{layout.width} * layout.channels;
  const std::size_t filtered_size = (row_bytes + 1) * layout.height;

  // libdeflate inflates a whole stream in one piece: join the chunks when there are several.
  Bytes stream = layout.image_data.front();
  std::vector<std::uint8_t> joined;
  if (layout.image_data.size() > 1) {
    std::size_t total = 0;
    for (Bytes part : layout.image_data) total += part.size();
    joined.reserve(total);
    for (Bytes part : layout.image_data) joined.insert(joined.end(), part.begin(), part.end());
    stream = joined;
  }

  // The picture's own buffer holds the inflated rows too, at its end, and they are
  // unfiltered in place: a second picture's worth (33 MB at 4K) is never needed.
  const std::size_t rgba_size = std::size_t{layout.width} * layout.height * 4;
  DecodedPng out{layout.width, layout.height, {}};
  out.rgba.resize(std::max(rgba_size, filtered_size));
  std::uint8_t* const filtered = out.rgba.data() + (out.rgba.size() - filtered_size);
  const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!inflater) throw std::bad_alloc();
  // With no place for the actual size, anything but exactly `filtered_size` bytes
  // (a stream cut short or running long) is an error, as is a wrong Adler-32.
  const libdeflate_result inflated = libdeflate_zlib_decompress(
      inflater.get(), stream.data(), stream.size(), filtered, filtered_size, nullptr);
  if (inflated != LIBDEFLATE_SUCCESS) {
    return std::unexpected(inflated == LIBDEFLATE_SHORT_OUTPUT ? "image data is cut short"
                                                               : "image data is damaged");
  }

  auto unfiltered = unfilter_to_rgba(filtered, layout.width, layout.height, layout.channels,
                                     out.rgba.data(), simd != Simd::Off);
  // Shrinking keeps the buffer: no copy.
  out.rgba.resize(rgba_size);
  if (!unfiltered) return std::unexpected(unfiltered.error());
  return out;
}

std::expected<DecodedPng, std::string> decode_with_libspng(Bytes file) {
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) throw std::bad_alloc();
  spng_ihdr ihdr{};
  std::size_t size = 0;
  DecodedPng out;
  int rc = spng_set_png_buffer(ctx.get(), file.data(), file.size());
  if (rc == 0) rc = spng_get_ihdr(ctx.get(), &ihdr);
  if (rc == 0) rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  if (rc == 0) {
    out.rgba.resize(size);
    rc = spng_decode_image(ctx.get(), out.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  }
  // The image decode stops after the last IDAT; reading on to IEND checks the
  // remaining CRCs and that the file is whole.
  if (rc == 0) rc = spng_decode_chunks(ctx.get());
  if (rc != 0) return std::unexpected(spng_strerror(rc));
  out.width = ihdr.width;
  out.height = ihdr.height;
  return out;
}

}  // namespace

std::expected<DecodedPng, std::string> decode_png(Bytes file, PngDecodeOptions options) {
  try {
    if (options.route == PngRoute::LibspngOnly) return decode_with_libspng(file);
    Walk walk = walk_chunks(file);
    if (!walk) return std::unexpected(walk.error());
    if (const auto* layout = std::get_if<FastLayout>(&*walk)) {
      return decode_fast(*layout, options.simd);
    }
    return decode_with_libspng(file);
  } catch (const std::bad_alloc&) {
    return std::unexpected("not enough memory for the picture");
  } catch (const std::length_error&) {
    return std::unexpected("not enough memory for the picture");
  }
}

}  // namespace tovik::png
