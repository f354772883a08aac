/*
 * Pins the image fingerprint to exact values in two stages. Known vectors first fix siphash for
 * both round counts; the image tests then take siphash(1, 3, 0, 0) over a hand-built input as
 * their yardstick, and flip bytes or swap dimensions to find what the fingerprint covers.
 */
#include "core/capture/fingerprint.h"

#include <gtest/gtest.h>

#include <numeric>
#include <utility>
#include <vector>

namespace tovik {
namespace {

// Pixel bytes count up from seed and wrap after 255. Widening w first keeps the size product out
// of 32-bit arithmetic.
ClipboardImage make_image(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  ClipboardImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  std::iota(image.pixels.begin(), image.pixels.end(), seed);
  return image;
}

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST(SipHash, MatchesPublishedSipHash24Vectors) {
  // Reference vectors: key 00..0f, message 00..(len-1).
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},
      {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL}, {16, 0x3f2acc7f57c29bdbULL},
      {63, 0x958a324ceb064572ULL}};
  for (auto [len, expected] : cases) {
    EXPECT_EQ(siphash(2, 4, k0, k1, counting_bytes(len)), expected) << "length " << len;
  }
}

TEST(SipHash, MatchesPublishedSipHash13VectorsWithZeroKeys) {
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {0, 0xd1fba762150c532cULL},  {1, 0x68a914128e01e473ULL}, {2, 0x010bac45c41e3669ULL},
      {7, 0x2f098ab0c751325aULL},  {8, 0xead411e67ebe2eeaULL}, {9, 0x75927f9d95124362ULL},
      {16, 0x8972188433a5c5b7ULL}, {19, 0x091f4a3329f87d19ULL}};
  for (auto [len, expected] : cases) {
    EXPECT_EQ(siphash(1, 3, 0, 0, counting_bytes(len)), expected) << "length " << len;
  }
}

TEST(ImageFingerprint, HashesHeaderAndFirst4096Bytes) {
  ClipboardImage image = make_image(2, 1, 10);
  // The 24-byte header holds width 2 and height 1 as 32-bit little-endian numbers, then the 64-bit
  // value 8 twice; 2 * 1 * 4 pixel bytes make 8.
  std::vector<std::uint8_t> expected_input = {2, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0,
                                              0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
  expected_input.insert(expected_input.end(), image.pixels.begin(), image.pixels.end());
  EXPECT_EQ(image_fingerprint(image), siphash(1, 3, 0, 0, expected_input));
}

TEST(ImageFingerprint, EqualWhenOnlyBytesAfter4096Differ) {
  ClipboardImage a = make_image(64, 64, 0);
  ClipboardImage b = a;
  // 64 * 64 * 4 gives 16384 bytes, so index 4096 is the first one past the hashed part.
  b.pixels[4096] ^= 0xff;
  b.pixels.back() ^= 0xff;
  EXPECT_EQ(image_fingerprint(a), image_fingerprint(b));
  // Index 4095 is the last hashed byte, which pins the limit from the other side.
  b.pixels[4095] ^= 0xff;
  EXPECT_NE(image_fingerprint(a), image_fingerprint(b));
}

TEST(ImageFingerprint, DimensionsCount) {
  // Same bytes, transposed dimensions.
  ClipboardImage a = make_image(4, 2, 0);
  ClipboardImage b = a;
  // 4 x 2 and 2 x 4 both hold 32 bytes, so only the header differs.
  std::swap(b.width, b.height);
  EXPECT_NE(image_fingerprint(a), image_fingerprint(b));
}

}  // namespace
}  // namespace tovik
