#include "png/png_encoder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/background_work.h"
#include "corpus.h"

// Fontconfig, which Pango asks for the corpus's fonts, keeps its font
// patterns to the end of the process without a pointer LeakSanitizer can
// follow; the leaks reported inside it are its caches, not the encoder's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace tovik::png {
namespace {

using Pixels = std::vector<std::uint8_t>;

enum class Pattern { Flat, Transparent, Gradient, Noise, Interface };

Pixels make_pixels(std::uint32_t w, std::uint32_t h, Pattern pattern) {
  Pixels px(std::size_t{w} * h * 4);
  std::mt19937 rng(w * 7919u + h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      switch (pattern) {
        case Pattern::Flat:
          p[0] = 30, p[1] = 144, p[2] = 255, p[3] = 255;
          break;
        case Pattern::Transparent:
          p[0] = p[1] = p[2] = p[3] = 0;
          break;
        case Pattern::Gradient:
          p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, w - 1));
          p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, h - 1));
          p[2] = static_cast<std::uint8_t>(x + y);
          p[3] = static_cast<std::uint8_t>(255 - (x ^ y));
          break;
        case Pattern::Noise:
          for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>(rng());
          break;
        case Pattern::Interface: {
          // panels, a border, and sparse "text" pixels: long runs mixed with detail
          const bool border = x % 64 == 0 || y % 48 == 0;
          const bool ink = (y % 12) < 9 && rng() % 5 == 0;
          const std::uint8_t v = border ? 200
                                 : ink  ? static_cast<std::uint8_t>(rng() % 4 * 60)
                                        : 250;
          p[0] = p[1] = v, p[2] = static_cast<std::uint8_t>(v - (x / 64) % 3 * 20), p[3] = 255;
          break;
        }
      }
    }
  }
  return px;
}

const char* name_of(Pattern p) {
  switch (p) {
    case Pattern::Flat:
      return "flat";
    case Pattern::Transparent:
      return "transparent";
    case Pattern::Gradient:
      return "gradient";
    case Pattern::Noise:
      return "noise";
    case Pattern::Interface:
      return "interface";
  }
  return "?";
}

std::uint32_t be32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3]));
}

struct Chunk {
  std::string type;
  std::string data;
};

// Splits the file into chunks, checking the signature, every length and every CRC.
std::vector<Chunk> read_chunks(const std::string& png) {
  static const std::string kSignature = "\x89PNG\r\n\x1a\n";
  std::vector<Chunk> chunks;
  EXPECT_EQ(png.substr(0, 8), kSignature);
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = be32(png, at);
    EXPECT_LE(at + 12 + length, png.size()) << "chunk runs past the end";
    if (at + 12 + length > png.size()) break;
    const std::string typed = png.substr(at + 4, 4 + length);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size());
    EXPECT_EQ(be32(png, at + 8 + length), crc) << "bad CRC on " << typed.substr(0, 4);
    chunks.push_back({typed.substr(0, 4), typed.substr(4)});
    at += 12 + length;
  }
  EXPECT_EQ(at, png.size()) << "bytes after the last chunk";
  return chunks;
}

// The structure checks a strict reader makes, independent of libpng: chunk
// order, IHDR fields, one zlib stream across the IDATs (header and Adler-32
// checked by zlib) that inflates to exactly one filter byte (0..4) per row.
void check_structure(const std::string& png, std::uint32_t w, std::uint32_t h) {
  const auto chunks = read_chunks(png);
  ASSERT_GE(chunks.size(), 3u);
  ASSERT_EQ(chunks.front().type, "IHDR");
  const std::string& ihdr = chunks.front().data;
  ASSERT_EQ(ihdr.size(), 13u);
  EXPECT_EQ(be32(ihdr, 0), w);
  EXPECT_EQ(be32(ihdr, 4), h);
  EXPECT_EQ(ihdr.substr(8), std::string("\x08\x06\x00\x00\x00", 5))
      << "depth 8, RGBA, deflate, adaptive filtering, no interlace";
  EXPECT_EQ(chunks.back().type, "IEND");
  EXPECT_TRUE(chunks.back().data.empty());
  std::string idat;
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].type, "IDAT") << "chunk " << i;
    idat += chunks[i].data;
  }
  const std::size_t stride = std::size_t{w} * 4 + 1;
  std::vector<Bytef> raw(stride * h + 1);
  uLongf raw_len = raw.size();
  uLong idat_len = idat.size();
  ASSERT_EQ(
      uncompress2(raw.data(), &raw_len, reinterpret_cast<const Bytef*>(idat.data()), &idat_len),
      Z_OK);
  EXPECT_EQ(idat_len, idat.size()) << "data after the end of the zlib stream";
  ASSERT_EQ(raw_len, stride * h);
  for (std::uint32_t y = 0; y < h; ++y) EXPECT_LE(raw[y * stride], 4) << "row " << y;
}

struct Decoded {
  std::uint32_t width = 0, height = 0, format = 0;
  Pixels rgba;
  std::string error;
};

Decoded decode_with_libpng(const std::string& png) {
  Decoded d;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    d.error = image.message;
    return d;
  }
  d.width = image.width, d.height = image.height, d.format = image.format;
  image.format = PNG_FORMAT_RGBA;
  d.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr)) d.error = image.message;
  png_image_free(&image);
  return d;
}

void expect_round_trip(std::uint32_t w, std::uint32_t h, Pattern pattern,
                       const PngEncodeOptions& options = {}) {
  SCOPED_TRACE(testing::Message() << w << "x" << h << " " << name_of(pattern));
  const Pixels px = make_pixels(w, h, pattern);
  const auto png = encode_png(w, h, px, options);
  ASSERT_TRUE(png) << png.error();
  check_structure(*png, w, h);
  const Decoded d = decode_with_libpng(*png);
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.width, w);
  EXPECT_EQ(d.height, h);
  EXPECT_EQ(d.format, PNG_FORMAT_RGBA) << "colour type 6 read as RGBA";
  EXPECT_TRUE(d.rgba == px) << "decoded pixels differ";
}

struct RoundTrip {
  std::uint32_t w, h;
  Pattern pattern;
};

// Every code path: the widest vector code the processor has, SSE2 alone, and
// the portable code.
constexpr Simd kAllPaths[] = {Simd::Auto, Simd::Sse2Only, Simd::Off};

const char* path_name(Simd simd) {
  return simd == Simd::Auto ? "widest vectors" : simd == Simd::Sse2Only ? "SSE2" : "portable";
}

TEST(PngEncode, DecodesPixelExactInOneStrip) {
  const RoundTrip cases[] = {
      {1, 1, Pattern::Noise},      {1, 1, Pattern::Transparent},   {1, 300, Pattern::Gradient},
      {300, 1, Pattern::Gradient}, {2, 2, Pattern::Noise},         {7, 5, Pattern::Noise},
      {33, 17, Pattern::Gradient}, {101, 300, Pattern::Flat},      {101, 300, Pattern::Transparent},
      {257, 300, Pattern::Noise},  {257, 300, Pattern::Interface}, {640, 3, Pattern::Interface},
  };
  for (const Simd simd : kAllPaths) {
    SCOPED_TRACE(path_name(simd));
    for (const auto& c : cases) expect_round_trip(c.w, c.h, c.pattern, {.simd = simd});
  }
}

struct Split {
  std::uint32_t w, h;
  Pattern pattern;
  PngEncodeOptions options;
};

// The program's helpers: the tests run the encoder with the threads it runs with.
const PngEncodeOptions::SideBySide kHelpers = run_side_by_side;

// Several strips compressed by several threads must still form one stream.
TEST(PngEncodeConcurrent, StripsJoinIntoOneValidStream) {
  const Split cases[] = {
      {3, 300, Pattern::Noise, {.threads = 4, .strip_bytes = 13 * 10}},  // 10 rows a strip
      {255, 300, Pattern::Gradient, {.threads = 3, .strip_bytes = 1021 * 40}},
      {255, 300, Pattern::Interface, {.threads = 2, .strip_bytes = 1021 * 64}},
      {199, 301, Pattern::Noise, {.threads = 4, .strip_bytes = 797 * 50}},  // stored blocks
      {256, 300, Pattern::Flat, {.threads = 2, .strip_bytes = 1}},          // a row a strip
      {256, 300, Pattern::Transparent, {.threads = 8, .strip_bytes = 1025 * 7}},
      {64, 300, Pattern::Interface, {.threads = 1, .strip_bytes = 257 * 9}},  // one thread
  };
  for (auto c : cases) {
    c.options.side_by_side = kHelpers;
    expect_round_trip(c.w, c.h, c.pattern, c.options);
  }
}

// A screenshot-sized image takes the default path: several strips, one thread per core.
TEST(PngEncodeConcurrent, DefaultSplitOfALargeImage) {
  expect_round_trip(1200, 1000, Pattern::Interface, {.side_by_side = kHelpers});
}

// The file is the same however many workers took its strips, whichever took which,
// and when the helpers' jobs all ran one after the other on the caller, as they do
// when no thread can start.
TEST(PngEncodeConcurrent, TheFileDoesNotDependOnTheWorkers) {
  const Pixels px = make_pixels(255, 300, Pattern::Interface);
  const std::size_t strip = 1021 * 9;  // 34 strips
  const auto alone = encode_png(255, 300, px, {.threads = 8, .strip_bytes = strip});
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(decode_with_libpng(*alone).rgba, px);
  const PngEncodeOptions::SideBySide one_after_another =
      [](unsigned count, const std::function<void(unsigned)>& job) {
        for (unsigned i = 0; i < count; ++i) job(i);
      };
  for (const unsigned threads : {0u, 1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    const auto helped = encode_png(
        255, 300, px, {.threads = threads, .strip_bytes = strip, .side_by_side = kHelpers});
    ASSERT_TRUE(helped) << helped.error();
    EXPECT_TRUE(*helped == *alone);
    const auto serial =
        encode_png(255, 300, px,
                   {.threads = threads, .strip_bytes = strip, .side_by_side = one_after_another});
    ASSERT_TRUE(serial) << serial.error();
    EXPECT_TRUE(*serial == *alone);
  }
}

// How many workers the encoder asks for: as many as asked, one per core (at most 8)
// when not told, never more than the strips; a single worker needs no helper.
TEST(PngEncodeConcurrent, AsksForOneWorkerPerCoreAtMostEightAndAtMostTheStrips) {
  const unsigned per_core = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  const struct {
    unsigned threads;
    std::size_t strip_bytes;  // of 300 rows of 1021 bytes
    unsigned workers;
  } cases[] = {
      {4, 1021 * 10, 4},                        // 30 strips
      {8, 1021 * 100, 3},                       // 3 strips
      {0, 1021 * 10, per_core},                 // 30 strips
      {0, 1021 * 150, std::min(per_core, 2u)},  // 2 strips
      {1, 1021 * 10, 1},
      {5, 1021 * 300, 1},  // one strip
  };
  const Pixels px = make_pixels(255, 300, Pattern::Gradient);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, strips of " << c.strip_bytes);
    std::vector<unsigned> counts;
    const auto png =
        encode_png(255, 300, px,
                   {.threads = c.threads,
                    .strip_bytes = c.strip_bytes,
                    .side_by_side = [&](unsigned count, const std::function<void(unsigned)>& job) {
                      counts.push_back(count);
                      run_side_by_side(count, job);
                    }});
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(decode_with_libpng(*png).rgba, px);
    EXPECT_EQ(counts, c.workers > 1 ? std::vector<unsigned>{c.workers} : std::vector<unsigned>{});
  }
}

TEST(PngEncode, LargeImagesUseSeveralIdatChunks) {
  const Pixels px = make_pixels(700, 500, Pattern::Noise);
  const auto png = encode_png(700, 500, px);
  ASSERT_TRUE(png) << png.error();
  std::size_t idats = 0;
  for (const auto& c : read_chunks(*png)) idats += c.type == "IDAT";
  EXPECT_GT(idats, 1u);
  EXPECT_EQ(decode_with_libpng(*png).rgba, px);
}

TEST(PngEncode, CompressesFlatImagesWell) {
  const Pixels px = make_pixels(1000, 400, Pattern::Flat);
  const auto png = encode_png(1000, 400, px);
  ASSERT_TRUE(png) << png.error();
  EXPECT_LT(png->size(), px.size() / 200);
}

// The pictures the encoder is built for, on every code path.
TEST(PngEncode, CorpusPicturesDecodePixelExact) {
  // Smaller than the benchmark's 4K, to keep the suite quick: the same scenes,
  // laid out again (text keeps its size, so the pictures are as dense). The
  // sanitizers make every byte far dearer; a quarter of 1080p still holds
  // every kind of content there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kWidth = 960, kHeight = 540;
#else
  constexpr int kWidth = 1920, kHeight = 1080;
#endif
  for (const corpus::Scene scene : corpus::kScenes) {
    SCOPED_TRACE(corpus::scene_name(scene));
    const Pixels px = corpus::render(scene, kWidth, kHeight);
    for (const Simd simd : kAllPaths) {
      SCOPED_TRACE(path_name(simd));
      const auto png = encode_png(kWidth, kHeight, px, {.simd = simd, .side_by_side = kHelpers});
      ASSERT_TRUE(png) << png.error();
      check_structure(*png, kWidth, kHeight);
      const Decoded d = decode_with_libpng(*png);
      ASSERT_EQ(d.error, "");
      EXPECT_TRUE(d.rgba == px) << "decoded pixels differ";
    }
  }
}

// Flips a bit of the byte at `at`, inside the chunk that starts at `chunk`;
// with `repair_crc` the chunk's CRC is made to match again.
std::string damaged(std::string png, std::size_t chunk, std::size_t at, bool repair_crc) {
  png[at] = static_cast<char>(png[at] ^ 0x10);
  if (repair_crc) {
    const std::uint32_t length = be32(png, chunk);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + chunk + 4), 4 + length);
    for (int i = 0; i < 4; ++i) {
      png[chunk + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
    }
  }
  return png;
}

// A reader finds damage through the checksums the encoder writes: each
// chunk's CRC, and the Adler-32 of the whole image data.
TEST(PngEncode, DecodersDetectDamage) {
  const Pixels px = make_pixels(300, 200, Pattern::Interface);
  const auto png = encode_png(300, 200, px);
  ASSERT_TRUE(png) << png.error();
  ASSERT_EQ(read_chunks(*png).size(), 3u) << "one IDAT chunk";
  const std::size_t idat = 8 + 25, idat_end = png->size() - 12 - 4;  // before IEND, CRC
  const struct {
    const char* name;
    std::size_t chunk, at;
    bool repair_crc;
    const char* error;  // nullptr: any
  } cases[] = {
      {"IHDR's width", 8, 8 + 8 + 3, false, "IHDR: CRC error"},
      {"IDAT's CRC", idat, idat_end + 1, false, "IDAT: CRC error"},
      {"compressed data", idat, idat + 8 + 40, true, nullptr},
      {"Adler-32", idat, idat_end - 2, true, "IDAT: incorrect data check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode_with_libpng(damaged(*png, c.chunk, c.at, c.repair_crc));
    if (c.error == nullptr) {
      EXPECT_NE(d.error, "");
    } else {
      EXPECT_EQ(d.error, c.error);
    }
  }
}

struct BadImage {
  std::uint32_t w, h;
  std::size_t bytes;
  std::string error;
};

TEST(PngEncode, RefusesBadImagesWithClearErrors) {
  const BadImage cases[] = {
      {0, 10, 0, "image has no pixels (0x10): width and height must be at least 1"},
      {10, 0, 0, "image has no pixels (10x0): width and height must be at least 1"},
      {0, 0, 16, "image has no pixels (0x0): width and height must be at least 1"},
      {2, 2, 15, "image of 2x2 needs 16 bytes of RGBA pixels, got 15"},
      {2, 2, 17, "image of 2x2 needs 16 bytes of RGBA pixels, got 17"},
      {3, 1, 0, "image of 3x1 needs 12 bytes of RGBA pixels, got 0"},
      {0x80000000u, 1, 4,
       "image of 2147483648x1 exceeds the PNG limit of 2147483647 pixels per side"},
      {1, 0xffffffffu, 4,
       "image of 1x4294967295 exceeds the PNG limit of 2147483647 pixels per side"},
  };
  for (const auto& c : cases) {
    const Pixels px(c.bytes, 0x7f);
    const auto png = encode_png(c.w, c.h, px);
    ASSERT_FALSE(png) << c.error;
    EXPECT_EQ(png.error(), c.error);
  }
}

}  // namespace
}  // namespace tovik::png
