// Whatever another program puts on the clipboard as "image/png" reaches this decoder.
// Any bytes must give a picture of exactly width x height x 4 bytes or an error. The
// fast path and libspng must agree on every file both accept, and the fast path's
// row unfiltering must give the same pixels with and without vector instructions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "png_decoder.h"

namespace {

bool well_formed(const std::expected<tovik::DecodedPng, std::string>& image) {
  return !image || image->rgba.size() == std::size_t{image->width} * image->height * 4;
}

bool same(const std::expected<tovik::DecodedPng, std::string>& a,
          const std::expected<tovik::DecodedPng, std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->width == b->width && a->height == b->height && a->rgba == b->rgba);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  using tovik::PngRoute;
  using tovik::Simd;
  const auto automatic = tovik::decode_png(file);
  const auto plain = tovik::decode_png(file, {.route = PngRoute::Auto, .simd = Simd::Off});
  const auto sse2 = tovik::decode_png(file, {.route = PngRoute::Auto, .simd = Simd::Sse2Only});
  for (const auto* image : {&automatic, &plain, &sse2}) {
    if (!well_formed(*image)) std::abort();
  }
  if (!same(automatic, plain) || !same(automatic, sse2)) std::abort();
  // libspng alone skips the chunk walk's checks (the program never asks for it), so it
  // only runs on what the walk let through.
  if (automatic) {
    const auto reference = tovik::decode_png(file, {.route = PngRoute::LibspngOnly});
    if (!well_formed(reference)) std::abort();
    if (reference && !same(automatic, reference)) std::abort();
  }
  return 0;
}
