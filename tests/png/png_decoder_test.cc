#include "png/png_decoder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "png/png_encoder.h"

namespace tovik::png {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture with every kind of neighbourhood the filters predict from: smooth
// runs, edges and noise, and alpha that is not all 255.
Bytes test_pixels(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Bytes px(std::size_t{w} * h * 4);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      const bool noisy = (x / 3 + y / 2) % 4 == 0;
      for (int c = 0; c < 3; ++c) {
        p[c] = noisy ? static_cast<std::uint8_t>(rng())
                     : static_cast<std::uint8_t>(x * (c + 1) * 37 + y * 11 + c * 90);
      }
      p[3] = static_cast<std::uint8_t>(x % 5 == 0 ? rng() : 255 - y);
    }
  }
  return px;
}

Bytes opaque(Bytes px) {
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return px;
}

struct LibpngWrite {
  int colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
  int filters = PNG_ALL_FILTERS;
  int interlace = PNG_INTERLACE_NONE;
  std::size_t idat_size = 8192;  ///< bytes per IDAT chunk
};

// Encodes with libpng, so that every filter and chunk layout can be forced.
Bytes libpng_encode(const Bytes& rgba, std::uint32_t w, std::uint32_t h, const LibpngWrite& how) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not encode";
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* sink = static_cast<Bytes*>(png_get_io_ptr(p));
        sink->insert(sink->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, how.colour_type, how.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, how.filters);
  png_set_compression_buffer_size(png, how.idat_size);
  png_write_info(png, info);
  const bool rgb = how.colour_type == PNG_COLOR_TYPE_RGB;
  if (rgb) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the fourth byte of each pixel
  std::vector<png_bytep> rows(h);
  for (std::uint32_t y = 0; y < h; ++y)
    rows[y] = const_cast<png_bytep>(rgba.data() + std::size_t{y} * w * 4);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// libpng's simplified reader, the reference for files the fast path does not take.
Bytes libpng_decode(const Bytes& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

const PngDecodeOptions kEveryDecoder[] = {
    {.route = PngRoute::Auto, .simd = Simd::Auto},
    {.route = PngRoute::Auto, .simd = Simd::Off},
    {.route = PngRoute::LibspngOnly},
};

std::string describe(const PngDecodeOptions& o) {
  if (o.route == PngRoute::LibspngOnly) return "libspng";
  return o.simd == Simd::Off ? "fast path, scalar" : "fast path, vector";
}

TEST(DecodePng, EveryFilterColourTypeAndWidthGivesTheExactPixels) {
  const struct {
    const char* name;
    int filters;
  } filters[] = {{"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
                 {"avg", PNG_FILTER_AVG},   {"paeth", PNG_FILTER_PAETH}, {"all", PNG_ALL_FILTERS}};
  // Widths around the 16-byte steps of the vector code, and a first row alone.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {1, 7},  {3, 5},  {4, 4},
                                                           {5, 9}, {17, 6}, {64, 3}, {301, 4}};
  for (int colour : {PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_RGB}) {
    for (const auto& f : filters) {
      for (auto [w, h] : sizes) {
        Bytes source = test_pixels(w, h, w * 31 + h);
        if (colour == PNG_COLOR_TYPE_RGB) source = opaque(std::move(source));
        const Bytes file =
            libpng_encode(source, w, h, {.colour_type = colour, .filters = f.filters});
        for (const auto& options : kEveryDecoder) {
          SCOPED_TRACE(std::string(colour == PNG_COLOR_TYPE_RGB ? "RGB " : "RGBA ") + f.name + " " +
                       std::to_string(w) + "x" + std::to_string(h) + ", " + describe(options));
          auto decoded = decode_png(file, options);
          ASSERT_TRUE(decoded) << decoded.error();
          EXPECT_EQ(decoded->width, w);
          EXPECT_EQ(decoded->height, h);
          EXPECT_EQ(decoded->rgba, source);
        }
      }
    }
  }
}

TEST(DecodePng, ImageDataSplitOverManyChunksAndOurOwnEncoder) {
  const std::uint32_t w = 211, h = 97;
  const Bytes source = test_pixels(w, h, 5);
  const Bytes many_chunks = libpng_encode(source, w, h, {.idat_size = 97});
  auto ours = encode_png(w, h, source);
  ASSERT_TRUE(ours) << ours.error();
  const Bytes our_file(ours->begin(), ours->end());
  for (const Bytes* file : {&many_chunks, &our_file}) {
    for (const auto& options : kEveryDecoder) {
      auto decoded = decode_png(*file, options);
      ASSERT_TRUE(decoded) << describe(options) << ": " << decoded.error();
      EXPECT_EQ(decoded->rgba, source) << describe(options);
    }
  }
}

// Files the fast path leaves to libspng decode as libpng reads them.
TEST(DecodePng, OtherKindsOfPngGoThroughLibspng) {
  const std::uint32_t w = 13, h = 11;
  const Bytes source = test_pixels(w, h, 9);
  std::vector<std::pair<std::string, Bytes>> files = {
      {"interlaced", libpng_encode(source, w, h, {.interlace = PNG_INTERLACE_ADAM7})},
  };
  // Grey, palette, 16-bit and colour-keyed files through libpng's simplified writer.
  const struct {
    const char* name;
    png_uint_32 format;
  } formats[] = {{"grey", PNG_FORMAT_GRAY},
                 {"grey+alpha", PNG_FORMAT_GA},
                 {"palette", PNG_FORMAT_RGBA | PNG_FORMAT_FLAG_COLORMAP}};
  for (const auto& f : formats) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // Written from the RGBA source, converted by libpng to the target format on the
    // way: first read it back in that format, then write that.
    Bytes rgba_file = libpng_encode(source, w, h, {});
    png_image in{};
    in.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&in, rgba_file.data(), rgba_file.size()));
    in.format = f.format;
    Bytes buffer(PNG_IMAGE_SIZE(in));
    Bytes colormap(PNG_IMAGE_COLORMAP_SIZE(in));
    ASSERT_TRUE(png_image_finish_read(&in, nullptr, buffer.data(), 0, colormap.data()));
    image = in;
    image.opaque = nullptr;
    ASSERT_TRUE(png_image_write_get_memory_size(image, size, 0, buffer.data(), 0, colormap.data()));
    Bytes out(size);
    ASSERT_TRUE(
        png_image_write_to_memory(&image, out.data(), &size, 0, buffer.data(), 0, colormap.data()));
    out.resize(size);
    files.emplace_back(f.name, std::move(out));
  }
  for (const auto& [name, file] : files) {
    const Bytes expected = libpng_decode(file);
    ASSERT_FALSE(expected.empty()) << name;
    auto decoded = decode_png(file);
    ASSERT_TRUE(decoded) << name << ": " << decoded.error();
    EXPECT_EQ(decoded->rgba, expected) << name;
  }
}

// A colour key (tRNS on an RGB file) makes the keyed colour transparent.
TEST(DecodePng, ColourKeyOnRgbMakesThatColourTransparent) {
  const std::uint32_t w = 4, h = 2;
  Bytes source = opaque(test_pixels(w, h, 3));
  const Bytes plain = libpng_encode(source, w, h, {.colour_type = PNG_COLOR_TYPE_RGB});
  // tRNS goes right after IHDR (8 + 25 bytes in): key = the first pixel's colour.
  Bytes chunk = {0, 0, 0, 6, 't', 'R', 'N', 'S', 0, source[0], 0, source[1], 0, source[2]};
  const uLong crc = crc32(0, chunk.data() + 4, 10);
  for (int shift : {24, 16, 8, 0}) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  Bytes keyed(plain.begin(), plain.begin() + 33);
  keyed.insert(keyed.end(), chunk.begin(), chunk.end());
  keyed.insert(keyed.end(), plain.begin() + 33, plain.end());
  auto decoded = decode_png(keyed);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->rgba, libpng_decode(keyed));
  EXPECT_EQ(decoded->rgba[3], 0);
}

// Finds the first chunk of a type: the offset of its length field.
std::size_t find_chunk(const Bytes& file, const char* type) {
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length =
        (std::uint32_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    if (std::memcmp(&file[at + 4], type, 4) == 0) return at;
    at += 12 + length;
  }
  return std::string::npos;
}

void fix_crc(Bytes& file, std::size_t chunk) {
  const std::uint32_t length = (std::uint32_t{file[chunk]} << 24) | (file[chunk + 1] << 16) |
                               (file[chunk + 2] << 8) | file[chunk + 3];
  const uLong crc = crc32(0, &file[chunk + 4], 4 + length);
  for (int i = 0; i < 4; ++i)
    file[chunk + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
}

// Swaps the file's single IDAT chunk (at `idat`, followed by IEND at `iend`) for one
// holding `raw` deflated, with a correct CRC.
void replace_image_data(Bytes& f, std::size_t idat, std::size_t iend, const Bytes& raw) {
  uLongf size = compressBound(raw.size());
  Bytes z(size);
  compress(z.data(), &size, raw.data(), raw.size());
  z.resize(size);
  Bytes rebuilt(f.begin(), f.begin() + static_cast<long>(idat));
  for (int shift : {24, 16, 8, 0}) rebuilt.push_back(static_cast<std::uint8_t>(size >> shift));
  rebuilt.insert(rebuilt.end(), {'I', 'D', 'A', 'T'});
  rebuilt.insert(rebuilt.end(), z.begin(), z.end());
  rebuilt.insert(rebuilt.end(), 4, 0);
  fix_crc(rebuilt, idat);
  rebuilt.insert(rebuilt.end(), f.begin() + static_cast<long>(iend), f.end());
  f = rebuilt;
}

// Every route, libspng's included, refuses a file that ends early, even within the
// CRC of its last chunk (which libspng alone would let pass).
TEST(DecodePng, RefusesEveryCutShortFile) {
  const std::uint32_t w = 9, h = 7;
  const Bytes source = opaque(test_pixels(w, h, 1));
  const Bytes files[] = {
      libpng_encode(source, w, h, {.idat_size = 64}),
      libpng_encode(source, w, h, {.colour_type = PNG_COLOR_TYPE_RGB, .idat_size = 64}),
      libpng_encode(source, w, h, {.interlace = PNG_INTERLACE_ADAM7, .idat_size = 64}),
  };
  for (const Bytes& file : files) {
    ASSERT_TRUE(decode_png(file));
    for (std::size_t keep = 0; keep < file.size(); ++keep) {
      const Bytes cut(file.begin(), file.begin() + static_cast<long>(keep));
      for (Simd simd : {Simd::Auto, Simd::Off}) {
        EXPECT_FALSE(decode_png(cut, {.simd = simd})) << keep << " of " << file.size() << " bytes";
      }
    }
  }
}

TEST(DecodePng, RefusesDamagedFiles) {
  const std::uint32_t w = 40, h = 30;
  const Bytes good = libpng_encode(test_pixels(w, h, 2), w, h, {});
  const std::size_t idat = find_chunk(good, "IDAT");
  const std::size_t iend = find_chunk(good, "IEND");
  ASSERT_NE(idat, std::string::npos);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"a flipped bit in the image data", [&](Bytes& f) { f[idat + 20] ^= 0x10; }},
      {"a flipped bit in the image data, CRC made to match",
       [&](Bytes& f) {
         f[idat + 20] ^= 0x10;
         fix_crc(f, idat);
       }},
      {"a wrong Adler-32, CRC made to match",
       [&](Bytes& f) {
         const std::uint32_t length = (std::uint32_t{f[idat]} << 24) | (f[idat + 1] << 16) |
                                      (f[idat + 2] << 8) | f[idat + 3];
         f[idat + 8 + length - 1] ^= 0x01;  // the stream's last byte, in its Adler-32
         fix_crc(f, idat);
       }},
      {"a damaged IEND CRC", [&](Bytes& f) { f[iend + 8] ^= 0x01; }},
      {"a damaged header CRC", [&](Bytes& f) { f[8 + 4 + 4 + 13] ^= 0x01; }},
      {"an unknown row filter",
       [&](Bytes& f) {
         // Re-encode with a filter byte of 5 in the first row.
         Bytes raw;
         for (std::uint32_t y = 0; y < h; ++y) {
           raw.push_back(y == 0 ? 5 : 0);
           raw.insert(raw.end(), 4 * w, 7);
         }
         replace_image_data(f, idat, iend, raw);
       }},
      {"image data for one row more",
       [&](Bytes& f) {
         Bytes raw((4 * w + 1) * (h + 1), 0);
         replace_image_data(f, idat, iend, raw);
       }},
      {"no IEND", [&](Bytes& f) { f.resize(iend); }},
      {"not a PNG signature", [](Bytes& f) { f[1] = 'Q'; }},
  };
  for (const auto& c : cases) {
    Bytes file = good;
    c.damage(file);
    EXPECT_FALSE(decode_png(file)) << c.name;
  }
  // The undamaged file, for contrast.
  EXPECT_TRUE(decode_png(good));
}

TEST(DecodePng, AHeaderPromisingMoreThanItsDataCanHoldIsRefusedBeforeAllocating) {
  const std::uint32_t w = 40, h = 30;
  const Bytes good = libpng_encode(test_pixels(w, h, 3), w, h, {});
  const std::size_t ihdr = find_chunk(good, "IHDR");
  ASSERT_NE(ihdr, std::string::npos);
  // 8-bit RGBA goes to the fast path, 16-bit to libspng: both would size a buffer by
  // the header (256 MB, 28 GB) before finding the image data short.
  struct Case {
    std::uint32_t width, height;
    std::uint8_t depth;
  } cases[] = {{8000, 8000, 8}, {60000, 60000, 16}};
  for (const auto& c : cases) {
    Bytes file = good;
    for (int i = 0; i < 4; ++i) {
      file[ihdr + 8 + i] = static_cast<std::uint8_t>(c.width >> (24 - 8 * i));
      file[ihdr + 12 + i] = static_cast<std::uint8_t>(c.height >> (24 - 8 * i));
    }
    file[ihdr + 16] = c.depth;
    fix_crc(file, ihdr);
    auto decoded = decode_png(file);
    ASSERT_FALSE(decoded) << c.width;
    EXPECT_NE(decoded.error().find("cannot hold"), std::string::npos) << decoded.error();
  }
}

}  // namespace
}  // namespace tovik::png
