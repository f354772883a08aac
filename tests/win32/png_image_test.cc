#include "platform/win32/png_image.h"

#include <gtest/gtest.h>

#include <vector>

#include "fixtures.h"

namespace tovik::win32 {
namespace {

using fixtures::Bytes;

TEST(PngImage, RgbaPictureComesBackExactly) {
  const RgbaImage picture = fixtures::pattern(7, 5);
  auto image = decode_png(fixtures::png_from_rgba(picture));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 7u);
  EXPECT_EQ(image->height, 5u);
  EXPECT_EQ(image->pixels, picture.pixels);
}

// Two pixels in each colour type a screenshot tool may write, raw rows given byte by
// byte, and the RGBA they stand for.
TEST(PngImage, EveryColourTypeBecomesRgba) {
  struct Case {
    const char* name;
    std::uint8_t bit_depth, colour_type;
    Bytes row;  // filter byte 0, then the pixels
    std::vector<Bytes> chunks;
    std::vector<std::uint8_t> rgba;
  };
  const std::vector<Case> cases = {
      {"grey, 8 bits", 8, 0, {0, 10, 200}, {}, {10, 10, 10, 255, 200, 200, 200, 255}},
      {"grey, 16 bits",
       16,
       0,
       {0, 0x12, 0x34, 0xFF, 0xFF},
       {},
       {0x12, 0x12, 0x12, 255, 255, 255, 255, 255}},
      {"grey, 1 bit", 1, 0, {0, 0b0100'0000}, {}, {0, 0, 0, 255, 255, 255, 255, 255}},
      {"RGB, 8 bits", 8, 2, {0, 1, 2, 3, 4, 5, 6}, {}, {1, 2, 3, 255, 4, 5, 6, 255}},
      {"RGB with a transparent colour",
       8,
       2,
       {0, 1, 2, 3, 4, 5, 6},
       {fixtures::png_chunk("tRNS", {0, 4, 0, 5, 0, 6})},
       {1, 2, 3, 255, 4, 5, 6, 0}},
      {"palette with transparency",
       8,
       3,
       {0, 1, 0},
       {fixtures::png_chunk("PLTE", {10, 20, 30, 40, 50, 60}), fixtures::png_chunk("tRNS", {128})},
       {40, 50, 60, 255, 10, 20, 30, 128}},
      {"grey and alpha", 8, 4, {0, 7, 100, 9, 200}, {}, {7, 7, 7, 100, 9, 9, 9, 200}},
      {"RGBA, 16 bits",
       16,
       6,
       {0, 1, 0, 2, 0, 3, 0, 4, 0, 0xFF, 0, 0xFE, 0, 0xFD, 0, 0xFC, 0},
       {},
       {1, 2, 3, 4, 0xFF, 0xFE, 0xFD, 0xFC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_png(fixtures::png_file(2, 1, c.bit_depth, c.colour_type, c.row, c.chunks));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 1u);
    EXPECT_EQ(image->pixels, c.rgba);
  }
}

// Where a PNG file's parts lie, so the cases below can break each one.
struct Parts {
  Bytes file;
  std::size_t idat_data_at = 0;  // first byte of the IDAT chunk's data
  std::size_t idat_crc_at = 0;
  std::size_t iend_at = 0;
};

Parts screenshot_png() {
  Parts parts;
  parts.file = fixtures::png_from_rgba(fixtures::pattern(64, 48));
  parts.iend_at = parts.file.size() - 12;
  parts.idat_crc_at = parts.iend_at - 4;
  parts.idat_data_at = 8 + 25 + 8;  // signature, IHDR, IDAT length and type
  return parts;
}

TEST(PngImage, RefusesFilesThatDoNotDecodeCompletely) {
  const Parts png = screenshot_png();
  auto cut = [&](std::size_t size) { return Bytes(png.file.begin(), png.file.begin() + size); };
  auto flipped = [&](std::size_t at) {
    Bytes out = png.file;
    out.at(at) ^= 0x01;
    return out;
  };
  // The image data of fewer rows than the header claims, with valid chunks around it.
  Bytes short_rows(1 + 64 * 4, 0);
  const Bytes few_rows = fixtures::png_file(64, 48, 8, 6, short_rows);
  struct Case {
    const char* name;
    Bytes file;
  };
  const std::vector<Case> cases = {
      {"nothing", {}},
      {"the signature alone", cut(8)},
      {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}},
      {"cut inside the header", cut(20)},
      {"cut inside the image data", cut(png.idat_data_at + 40)},
      {"cut before the last IDAT's CRC", cut(png.idat_crc_at)},
      {"cut before IEND", cut(png.iend_at)},
      {"a bad CRC in the last IDAT", flipped(png.idat_crc_at)},
      {"a flipped bit in the image data", flipped(png.idat_data_at + 30)},
      {"a bad CRC in IHDR", flipped(8 + 8 + 4)},
      {"image data for fewer rows than the header says", few_rows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_png(c.file);
    EXPECT_FALSE(image) << "decoded " << image->width << "x" << image->height;
  }
  EXPECT_TRUE(decode_png(png.file));
}

TEST(PngImage, RefusesAHeaderThatClaimsAHugePictureWithoutAllocatingIt) {
  // 100000 x 100000 RGBA would be 40 GB; the header alone must be enough to refuse it.
  Bytes row(1 + 4, 0);
  auto huge = decode_png(fixtures::png_file(100000, 100000, 8, 6, row));
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().find("too large"), std::string::npos) << huge.error();
  // 8000 x 8000 is a possible picture, but not in a file of a hundred bytes.
  auto lying = decode_png(fixtures::png_file(8000, 8000, 8, 6, row));
  ASSERT_FALSE(lying);
  EXPECT_NE(lying.error().find("cannot hold"), std::string::npos) << lying.error();
  // A flat 4000 x 3000 screenshot compresses far, and is still taken.
  Bytes flat(3000 * (1 + 4000 * 4), 0);
  auto taken = decode_png(fixtures::png_file(4000, 3000, 8, 6, flat));
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->pixels.size(), 4000u * 3000 * 4);
}

}  // namespace
}  // namespace tovik::win32
