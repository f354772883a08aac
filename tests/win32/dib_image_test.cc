/*
 * Checks the decoder that turns a device-independent bitmap, as found on the clipboard, into
 * top-down RGBA pixels. Small bitmaps written byte by byte fix the byte order, the row order and
 * the alpha rules. Bitmaps from the fixture writer then cover the header sizes and mask layouts.
 * The last test damages one good bitmap in one place after another and expects a refusal, then
 * decodes the good one to show that the damage was the cause.
 */
#include "platform/win32/dib_image.h"

#include <gtest/gtest.h>

#include <vector>

#include "fixtures.h"

namespace tovik::win32 {
namespace {

using fixtures::Bytes;
using fixtures::DibLayout;

// Lowest byte first, the order in which a bitmap stores its numbers.
void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A 40-byte BITMAPINFOHEADER, written out field by field.
Bytes info_header(std::int32_t width, std::int32_t height, std::uint16_t bits,
                  std::uint32_t compression) {
  Bytes out;
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(width));
  put32(out, static_cast<std::uint32_t>(height));
  // Two 16-bit fields: the plane count, which is 1, and the bits per pixel.
  out.insert(out.end(),
             {1, 0, static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8)});
  put32(out, compression);
  // The remaining five fields stay zero, so no colour table is announced.
  for (int i = 0; i < 5; ++i) put32(out, 0);
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Hand-made bitmaps of 2 x 2 pixels, to pin the byte order down independently of the
// fixture writer.
struct HandMade {
  const char* name;
  Bytes dib;
  std::vector<std::uint8_t> rgba;  // top row first
};

TEST(DibImage, DecodesHandMadeBitmaps) {
  // Pixels are stored blue, green, red, and a positive height puts the bottom row first. In the
  // first case the stored 7, 8, 9 therefore comes out first, as 9, 8, 7, 255, and the 0xEE padding
  // must not appear. Among 32-bit BI_RGB pixels a single non-zero alpha keeps all alphas as they
  // are, even the 0 of the last pixel; if all are zero, the picture counts as opaque. In the last
  // case red's mask is the low byte, so the colours keep their stored order.
  const std::vector<HandMade> cases = {
      {"24-bit bottom-up, rows padded from 6 to 8 bytes",
       concat(info_header(2, 2, 24, 0),
              {/*bottom*/ 1, 2, 3, 4, 5, 6, 0xEE, 0xEE, /*top*/ 7, 8, 9, 10, 11, 12, 0xEE, 0xEE}),
       {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}},
      {"32-bit BI_RGB top-down keeps its alpha",
       concat(info_header(2, -2, 32, 0), {1, 2, 3, 40, 5, 6, 7, 80, 9, 10, 11, 120, 13, 14, 15, 0}),
       {3, 2, 1, 40, 7, 6, 5, 80, 11, 10, 9, 120, 15, 14, 13, 0}},
      {"32-bit BI_RGB with alpha zero everywhere is opaque",
       concat(info_header(2, 2, 32, 0), {1, 2, 3, 0, 5, 6, 7, 0, 9, 10, 11, 0, 13, 14, 15, 0}),
       {11, 10, 9, 255, 15, 14, 13, 255, 3, 2, 1, 255, 7, 6, 5, 255}},
      {"BI_BITFIELDS after a 40-byte header, red in the low byte, no alpha",
       concat(concat(info_header(2, -2, 32, 3), {0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0}),
              {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
       {1, 2, 3, 255, 5, 6, 7, 255, 9, 10, 11, 255, 13, 14, 15, 255}},
  };
  for (const HandMade& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_dib(c.dib);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 2u);
    EXPECT_EQ(image->pixels, c.rgba);
  }
}

TEST(DibImage, EveryLayoutGivesThePictureBack) {
  // 5 pixels: 24-bit rows of 15 bytes need one byte of padding.
  const RgbaImage picture = fixtures::pattern(5, 3);
  // Expected where the layout has no alpha: 24-bit pixels, or masks that name only three channels.
  const RgbaImage opaque = fixtures::pattern(5, 3, /*opaque=*/true);
  struct Case {
    const char* name;
    DibLayout layout;
    const RgbaImage& expected;
  };
  // In the colour table case the rows start after the table's entries, so a decoder that ignores
  // it would read them as pixels. The rearranged case puts red in byte 0, blue in 1, alpha in 2
  // and green in 3, so fixed byte positions fail. The 52-byte header ends after the blue mask,
  // while the 56-byte one adds alpha.
  const std::vector<Case> cases = {
      {"CF_DIB 32-bit bottom-up", {.header_size = 40}, picture},
      {"CF_DIB 32-bit top-down", {.header_size = 40, .top_down = true}, picture},
      {"CF_DIB 24-bit padded rows", {.header_size = 40, .bit_count = 24}, opaque},
      {"CF_DIB 24-bit top-down", {.header_size = 40, .bit_count = 24, .top_down = true}, opaque},
      {"CF_DIB bitfields, masks after the header", {.header_size = 40, .bitfields = true}, opaque},
      {"CF_DIB with a colour table before the rows",
       {.header_size = 40, .colours_used = 3},
       picture},
      {"CF_DIBV5 BI_RGB bottom-up", {.header_size = 124}, picture},
      {"CF_DIBV5 BI_RGB top-down", {.header_size = 124, .top_down = true}, picture},
      {"CF_DIBV5 bitfields with alpha", {.header_size = 124, .bitfields = true}, picture},
      {"CF_DIBV5 bitfields, channels rearranged",
       {.header_size = 124,
        .bitfields = true,
        .top_down = true,
        .red_mask = 0x000000FF,
        .green_mask = 0xFF000000,
        .blue_mask = 0x0000FF00,
        .alpha_mask = 0x00FF0000},
       picture},
      {"BITMAPV4HEADER bitfields", {.header_size = 108, .bitfields = true}, picture},
      {"BITMAPV3INFOHEADER bitfields", {.header_size = 56, .bitfields = true}, picture},
      {"BITMAPV2INFOHEADER bitfields: no alpha mask",
       {.header_size = 52, .bitfields = true},
       opaque},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_dib(fixtures::dib(picture, c.layout));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 5u);
    EXPECT_EQ(image->height, 3u);
    EXPECT_EQ(image->pixels, c.expected.pixels);
  }
}

TEST(DibImage, BitfieldsWiderOrNarrowerThanEightBitsAreScaled) {
  // 2:10:10:10, as HDR-capable programs write: 1023 is full, 512 about half.
  Bytes dib = concat(info_header(3, -1, 32, 3), {});
  put32(dib, 0x3FF00000);
  put32(dib, 0x000FFC00);
  put32(dib, 0x000003FF);
  // Values are rounded, not cut off: 512 * 255 / 1023 is 127.6 and gives 128. Below, 1 gives 0.25
  // and becomes 0, and 4 gives 0.997 and becomes 1. No mask names the top two bits, so alpha is
  // 255.
  put32(dib, 1023u << 20 | 0u << 10 | 512u);
  put32(dib, 0u << 20 | 1023u << 10 | 1u);
  put32(dib, 4u << 20 | 0u << 10 | 0u);
  auto image = decode_dib(dib);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->pixels,
            (std::vector<std::uint8_t>{255, 0, 128, 255, 0, 255, 0, 255, 1, 0, 0, 255}));
}

TEST(DibImage, RefusesWhatDoesNotFitOrIsNotSupported) {
  // The base for the damaged copies: a 124-byte header, then 4 rows of 16 bytes.
  const Bytes good = fixtures::dib(fixtures::pattern(4, 4), {.header_size = 124});
  // Overwrites four bytes of a copy, lowest first. At offset 14 this covers the bit count and the
  // low half of the compression field, which was zero already and stays so.
  auto with = [&](std::size_t at, std::uint32_t value) {
    Bytes out = good;
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
  };
  auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
  const Bytes bitfields_40 = fixtures::dib(fixtures::pattern(2, 2), {.bitfields = true});
  struct Case {
    const char* name;
    Bytes dib;
  };
  const std::vector<Case> cases = {
      {"nothing", {}},
      {"three bytes", {40, 0, 0}},
      {"a header size no version has", with(0, 12)},
      {"shorter than the header it names", cut(100)},
      {"one row short", cut(good.size() - 16)},
      {"one byte short", cut(good.size() - 1)},
      {"a height that lies", with(8, 1000)},
      {"zero width", with(4, 0)},
      {"negative width", with(4, static_cast<std::uint32_t>(-4))},
      {"zero height", with(8, 0)},
      {"the most negative height", with(8, 0x80000000u)},
      {"a colour table past the end", with(32, 0xFFFFFFFF)},
      {"16 bits per pixel", with(14, 16)},
      {"8 bits per pixel", with(14, 8)},
      {"run-length compression", with(16, 1)},
      {"JPEG inside", with(16, 4)},
      {"a zero colour mask",
       [&] {
         // Compression 3 is BI_BITFIELDS, which makes the decoder use the masks. Offset 44 holds
         // the green one.
         Bytes out = with(16, 3);
         for (int i = 0; i < 4; ++i) out[44 + i] = 0;
         return out;
       }()},
      {"a colour mask with a gap",
       [&] {
         Bytes out = with(16, 3);
         // Offset 40 holds the red mask. 0x00F0F000 sets bits 12 to 15 and 20 to 23, which can't
         // be read as one run of bits.
         for (int i = 0; i < 4; ++i) out[40 + i] = static_cast<std::uint8_t>(0x00F0F000 >> (8 * i));
         return out;
       }()},
      {"bitfields after a 40-byte header cut before the masks",
       Bytes(bitfields_40.begin(), bitfields_40.begin() + 46)},
      {"24 bits with bitfields",
       [&] {
         Bytes out = with(16, 3);
         // Only the low byte needs changing, as the high byte of the bit count is already 0.
         out[14] = 24;
         return out;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_dib(c.dib));
  }
  // Width and height near 2^31: the byte count of the rows overflows 64 bits.
  Bytes huge = with(8, 0x7FFFFFFF);
  for (int i = 0; i < 4; ++i) huge[4 + i] = static_cast<std::uint8_t>(0x7FFFFFFF >> (8 * i));
  EXPECT_FALSE(decode_dib(huge));
  // If the undamaged bitmap failed too, the refusals above would prove nothing.
  EXPECT_TRUE(decode_dib(good));
  EXPECT_TRUE(decode_dib(with(16, 3)));  // the same bitmap as bitfields, masks intact
}

}  // namespace
}  // namespace tovik::win32
