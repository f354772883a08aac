// Decoding screenshot PNGs to RGBA, as the clipboard reader does with the "PNG" format:
// the program's own decoder (what both clipboards use), libspng, libpng and GdkPixbuf, on synthetic
// screenshots at 1080p and 4K, saved by libpng at level 6 (its default) and level 1,
// with and without an alpha channel.
//
//   build/png_decode_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Every decoder's output is compared with the source pixels before it is timed.
//
// Debian builds libspng without its SIMD row filters (-Denable_opt=false); the Windows
// build (scripts/build-win-deps) keeps them. To time that libspng here, link this
// benchmark's object with one compiled from the same source instead of -lspng:
//   gcc -O3 -DNDEBUG -c build-win/deps/src/libspng/libspng-*/spng/spng.c -o /tmp/spng.o
//   g++ build/CMakeFiles/png_decode_bench.dir/bench/png_decode_bench.cc.o /tmp/spng.o
//       -lbenchmark -lpng -lgdk_pixbuf-2.0 -lgobject-2.0 -lglib-2.0 -lz -o /tmp/bench-spng-simd
//   (one command)
//
//   build/png_decode_bench --conformance DIR
//
// decodes every PNG in DIR with each decoder and compares the RGBA they give (libpng's is
// the reference); files named x*.png must be refused. DIR is meant to be PngSuite, the
// contrib/pngsuite folder of libpng's source (`apt-get source libpng1.6`): every colour
// type, bit depth, interlacing, palette and transparency case.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>
#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "png/png_decoder.h"
#include "screenshot_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
  std::uint32_t width = 0, height = 0;
  Bytes pixels;
  std::string error;  // empty when decoded
};

// ---------------------------------------------------------------- decoders

Rgba decode_spng(const Bytes& file) {
  Rgba out;
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_ihdr ihdr{};
  std::size_t size = 0;
  int rc = spng_set_png_buffer(ctx.get(), file.data(), file.size());
  if (rc == 0) rc = spng_get_ihdr(ctx.get(), &ihdr);
  if (rc == 0) rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  if (rc == 0) {
    out.pixels.resize(size);
    rc = spng_decode_image(ctx.get(), out.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  }
  // The chunks after the image data, up to IEND: reading them checks the last IDAT's CRC,
  // which the image decode stops short of.
  if (rc == 0) rc = spng_decode_chunks(ctx.get());
  if (rc != 0) return {.error = spng_strerror(rc)};
  out.width = ihdr.width;
  out.height = ihdr.height;
  return out;
}

struct PngReader {
  const Bytes* file;
  std::size_t offset = 0;
};

Rgba decode_libpng(const Bytes& file) {
  Rgba out;
  std::string message;
  png_structp png = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, &message,
      [](png_structp p, png_const_charp text) {
        *static_cast<std::string*>(png_get_error_ptr(p)) = text;
        png_longjmp(p, 1);
      },
      [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(png);
  PngReader reader{&file};
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {.error = message.empty() ? "libpng failed" : message};
  }
  png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, png_size_t n) {
    auto* r = static_cast<PngReader*>(png_get_io_ptr(p));
    if (r->offset + n > r->file->size()) png_error(p, "truncated");
    std::memcpy(data, r->file->data() + r->offset, n);
    r->offset += n;
  });
  png_read_info(png, info);
  // Any colour type and depth to 8-bit RGBA: palette and low-depth grey expanded, tRNS
  // to alpha, 16-bit channels to their high byte, grey to RGB, opaque alpha added.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  rows.resize(out.height);
  for (std::uint32_t y = 0; y < out.height; ++y)
    rows[y] = out.pixels.data() + std::size_t{y} * out.width * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

// What the gtk clipboard does today: a loader for image/png, then the pixbuf's rows
// copied into a tight RGBA buffer (opaque alpha added to 3-channel pixbufs).
Rgba decode_pixbuf(const Bytes& file) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/png", &error);
  const bool written = loader && gdk_pixbuf_loader_write(loader, file.data(), file.size(), &error);
  const bool closed = loader && gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  GdkPixbuf* pixbuf = loader ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  Rgba out;
  if (!written || !closed || !pixbuf) {
    out.error = error ? error->message : "GdkPixbuf failed";
  } else {
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* source = gdk_pixbuf_read_pixels(pixbuf);
    out.width = gdk_pixbuf_get_width(pixbuf);
    out.height = gdk_pixbuf_get_height(pixbuf);
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    std::uint8_t* o = out.pixels.data();
    for (std::uint32_t y = 0; y < out.height; ++y) {
      const guint8* row = source + std::size_t{y} * stride;
      if (channels == 4) {
        std::memcpy(o, row, std::size_t{out.width} * 4);
        o += std::size_t{out.width} * 4;
        continue;
      }
      for (std::uint32_t x = 0; x < out.width; ++x, o += 4) {
        o[0] = row[x * 3], o[1] = row[x * 3 + 1], o[2] = row[x * 3 + 2], o[3] = 255;
      }
    }
  }
  if (error) g_error_free(error);
  if (loader) g_object_unref(loader);
  return out;
}

// The program's own decoder (src/png/png_decoder), on its fast path with and without
// vector code.
Rgba decode_tovik_with(const Bytes& file, tovik::png::Simd simd) {
  auto decoded = tovik::png::decode_png(file, {.simd = simd});
  if (!decoded) return {.error = decoded.error()};
  return {decoded->width, decoded->height, std::move(decoded->rgba), {}};
}
Rgba decode_tovik(const Bytes& file) { return decode_tovik_with(file, tovik::png::Simd::Auto); }
Rgba decode_tovik_scalar(const Bytes& file) {
  return decode_tovik_with(file, tovik::png::Simd::Off);
}

using Decoder = Rgba (*)(const Bytes&);
const std::map<std::string, Decoder> kDecoders = {{"libspng", decode_spng},
                                                  {"libpng", decode_libpng},
                                                  {"GdkPixbuf", decode_pixbuf},
                                                  {"tovik", decode_tovik},
                                                  {"tovik_scalar", decode_tovik_scalar}};

// ---------------------------------------------------------------- screenshots

struct Screenshot {
  std::uint32_t width, height;
  Bytes rgba;  // the source pixels, opaque
  Bytes png;
};

Bytes libpng_encode(const Bytes& rgba, std::uint32_t width, std::uint32_t height, int level,
                    bool alpha) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not encode");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drop the 4th byte of each pixel
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(png, rgba.data() + std::size_t{y} * width * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

const Screenshot& screenshot(std::uint32_t width, std::uint32_t height, int level, bool alpha) {
  static std::map<std::tuple<std::uint32_t, int, bool>, Screenshot> cache;
  static std::map<std::uint32_t, Bytes> pixels;
  auto [it, fresh] = cache.try_emplace({width, level, alpha});
  if (fresh) {
    auto [p, painted] = pixels.try_emplace(width);
    if (painted) p->second = tovik::bench::screenshot_pixels(width, height);
    it->second = {width, height, p->second, libpng_encode(p->second, width, height, level, alpha)};
  }
  return it->second;
}

void BM_Decode(benchmark::State& state, Decoder decode, std::uint32_t width, std::uint32_t height,
               int level, bool alpha) {
  const Screenshot& shot = screenshot(width, height, level, alpha);
  const Rgba first = decode(shot.png);
  if (!first.error.empty() || first.pixels != shot.rgba) {
    state.SkipWithError(("decoded pixels differ from the source: " + first.error).c_str());
    return;
  }
  for (auto _ : state) {
    Rgba image = decode(shot.png);
    benchmark::DoNotOptimize(image.pixels.data());
  }
  state.counters["png_KiB"] = static_cast<double>(shot.png.size()) / 1024;
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(width) * height / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void register_benchmarks() {
  struct Size {
    const char* name;
    std::uint32_t width, height;
  };
  for (const Size size : {Size{"1080p", 1920, 1080}, Size{"4K", 3840, 2160}})
    for (const int level : {6, 1})
      for (const bool alpha : {true, false})
        for (const auto& [name, decode] : kDecoders) {
          const std::string label = name + "/" + size.name + "/level" + std::to_string(level) +
                                    (alpha ? "/rgba" : "/rgb");
          benchmark::RegisterBenchmark(label.c_str(), BM_Decode, decode, size.width, size.height,
                                       level, alpha)
              ->Unit(benchmark::kMillisecond);
        }
}

// ---------------------------------------------------------------- conformance

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

int conformance(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".png") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::map<std::string, int> faults;
  for (const auto& path : files) {
    const Bytes file = read_file(path);
    const bool invalid = path.filename().string().starts_with("x");
    const Rgba reference = decode_libpng(file);
    for (const auto& [name, decode] : kDecoders) {
      const Rgba got = decode(file);
      std::string fault;
      if (invalid && got.error.empty()) fault = "accepted an invalid file";
      if (!invalid && !got.error.empty()) fault = "refused it: " + got.error;
      if (!invalid && got.error.empty() && reference.error.empty() &&
          (got.width != reference.width || got.pixels != reference.pixels)) {
        fault = "pixels differ from libpng's";
      }
      if (!fault.empty()) {
        ++faults[name];
        std::printf("%-14s %-10s %s\n", path.filename().c_str(), name.c_str(), fault.c_str());
      }
    }
  }
  std::printf("%zu files (%s)\n", files.size(), dir.c_str());
  for (const auto& [name, decode] : kDecoders)
    std::printf("%-10s %d faults\n", name.c_str(), faults[name]);
  return faults.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--conformance") == 0) return conformance(argv[2]);
  register_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
