// Encode + write + verify of screenshot-sized PNGs, ours against libpng.
//
//   build/png_bench --benchmark_repetitions=5
//
// Target: the 4K case of TovikWriteVerify in at most 60 ms, at least 8x faster
// than LibpngWriteVerify at level 6 (libpng's default) with all filters, with a
// file at most 1.25x libpng's. The summary after the table gives both ratios.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include "png_encoder.h"
#include "screenshot_image.h"

namespace {

namespace fs = std::filesystem;

struct Image {
  std::uint32_t width, height;
  std::vector<std::uint8_t> rgba;
};

const Image& image(std::uint32_t width, std::uint32_t height) {
  static std::map<std::uint32_t, Image> cache;
  auto [it, fresh] = cache.try_emplace(width);
  if (fresh) it->second = {width, height, tovik::bench::screenshot_pixels(width, height)};
  return it->second;
}

const fs::path& scratch_dir() {
  static const fs::path dir = [] {
    auto d =
        fs::temp_directory_path() / ("tovik-png-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// What the screenshot store does after encoding: write a new file in one go,
// query its size, read it back whole and compare the signature. Each
// iteration writes a file of its own, as the store does; rewriting one file
// would time the file system's flush-on-truncate instead.
void write_and_verify(const std::string& png) {
  static unsigned counter = 0;
  const fs::path path = scratch_dir() / ("shot-" + std::to_string(counter++) + ".png");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    if (!out.flush()) throw std::runtime_error("write failed");
  }
  const auto size = fs::file_size(path);
  std::string back(size, '\0');
  std::ifstream in(path, std::ios::binary);
  if (size < 8 || !in.read(back.data(), static_cast<std::streamsize>(size)) ||
      back.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
    throw std::runtime_error("signature mismatch");
  }
}

std::string libpng_encode(const Image& img, int level) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng failed");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_compression_level(png, level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    png_write_row(png, &img.rgba[std::size_t{y} * img.width * 4]);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Processor time of the whole process (all threads) per iteration, in ms: on a
// machine shared with other work, wall time says how long a user waits, this
// says how much work each encoder does.
void count_process_cpu(benchmark::State& state, std::clock_t start) {
  const double ms = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  state.counters["cpu_ms"] = ms / static_cast<double>(state.iterations());
}

template <typename Encode>
void run(benchmark::State& state, const Image& img, Encode encode) {
  std::size_t bytes = 0;
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    const std::string png = encode(img);
    write_and_verify(png);
    bytes = png.size();
  }
  count_process_cpu(state, start);
  state.SetItemsProcessed(state.iterations() * img.width * img.height);  // pixels/s
  state.counters["bytes"] = static_cast<double>(bytes);
}

void TovikWriteVerify(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
  run(state, image(w, h), [](const Image& img) {
    auto png = tovik::encode_png(img.width, img.height, img.rgba);
    if (!png) throw std::runtime_error(png.error());
    return std::move(*png);
  });
}

void LibpngWriteVerify(benchmark::State& state, std::uint32_t w, std::uint32_t h, int level) {
  run(state, image(w, h), [level](const Image& img) { return libpng_encode(img, level); });
}

void TovikEncodeOnly(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
  const Image& img = image(w, h);
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    auto png = tovik::encode_png(img.width, img.height, img.rgba);
    benchmark::DoNotOptimize(png);
  }
  count_process_cpu(state, start);
  state.SetItemsProcessed(state.iterations() * img.width * img.height);
}

void TovikEncodeOneThread(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
  const Image& img = image(w, h);
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    auto png = tovik::encode_png(img.width, img.height, img.rgba, {.threads = 1});
    benchmark::DoNotOptimize(png);
  }
  count_process_cpu(state, start);
  state.SetItemsProcessed(state.iterations() * img.width * img.height);
}

#define TOVIK_PNG_BENCH(fn, ...) \
  BENCHMARK_CAPTURE(fn, __VA_ARGS__)->Unit(benchmark::kMillisecond)->UseRealTime()

TOVIK_PNG_BENCH(TovikWriteVerify, 4k, 3840, 2160);
TOVIK_PNG_BENCH(TovikWriteVerify, 1080p, 1920, 1080);
TOVIK_PNG_BENCH(TovikEncodeOnly, 4k, 3840, 2160);
TOVIK_PNG_BENCH(TovikEncodeOneThread, 4k, 3840, 2160);
TOVIK_PNG_BENCH(LibpngWriteVerify, 4k_level1, 3840, 2160, 1);
TOVIK_PNG_BENCH(LibpngWriteVerify, 4k_level6, 3840, 2160, 6);
TOVIK_PNG_BENCH(LibpngWriteVerify, 1080p_level1, 1920, 1080, 1);
TOVIK_PNG_BENCH(LibpngWriteVerify, 1080p_level6, 1920, 1080, 6);

// Prints the table as usual, then the target's two ratios for each image size,
// from medians when repetitions were asked for, else from the single runs.
class TargetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      auto& slot = median ? medians_ : singles_;
      const auto bytes = r.counters.find("bytes");
      const auto cpu = r.counters.find("cpu_ms");
      slot[r.run_name.str()] = {r.GetAdjustedRealTime(),
                                bytes == r.counters.end() ? 0.0 : bytes->second.value,
                                cpu == r.counters.end() ? 0.0 : cpu->second.value};
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto& results = medians_.empty() ? singles_ : medians_;
    for (const char* size : {"4k", "1080p"}) {
      const auto ours = results.find(std::string("TovikWriteVerify/") + size + "/real_time");
      const auto base =
          results.find(std::string("LibpngWriteVerify/") + size + "_level6/real_time");
      if (ours == results.end() || base == results.end()) continue;
      const Result& o = ours->second;
      const Result& b = base->second;
      std::printf(
          "%s: %.1f ms, %.1fx faster than libpng level 6 (%.1fx less processor time), "
          "file %.3fx its size (%s)\n",
          size, o.ms, b.ms / o.ms, b.cpu_ms / o.cpu_ms, o.bytes / b.bytes,
          medians_.empty() ? "single runs" : "medians");
    }
  }

 private:
  struct Result {
    double ms;
    double bytes;
    double cpu_ms;
  };
  std::map<std::string, Result> medians_, singles_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(scratch_dir(), ignored);
  return 0;
}
