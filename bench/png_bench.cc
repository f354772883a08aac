// Encode + write + verify of the screenshot corpus, ours against libpng.
//
//   build/png_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
//
// Targets, on two cores: for every corpus picture at 3840x2160, at least 8x
// faster than libpng at its default level 6 with all filters, with a file at
// most 1.25x libpng's; and a median over the corpus of at most 30 ms. The
// summary after the table gives, per picture, both times, the two ratios and
// the throughput, then the median and the worst of each column.
// --benchmark_filter=/4k skips the 1080p runs; --benchmark_filter=Ours skips
// libpng (the summary then has no ratios).
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/background_work.h"
#include "corpus.h"
#include "png/png_encoder.h"

namespace {

namespace fs = std::filesystem;
using tovik::corpus::Scene;

struct Size {
  const char* name;
  int width, height;
};
constexpr Size kSizes[] = {{"4k", 3840, 2160}, {"1080p", 1920, 1080}};

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Painted on first use, so that a filtered run paints only what it needs.
const Image& image(Scene scene, const Size& size) {
  static std::map<std::pair<Scene, int>, Image> cache;
  auto [it, fresh] = cache.try_emplace({scene, size.width});
  if (fresh) it->second = {size.width, size.height, render(scene, size.width, size.height)};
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
fs::path write_and_verify(const std::string& png) {
  static unsigned counter = 0;
  fs::path path = scratch_dir() / ("shot-" + std::to_string(counter++) + ".png");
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
  return path;
}

std::string libpng_encode(const Image& img) {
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
  png_set_compression_level(png, 6);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height),
               8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < img.height; ++y) {
    png_write_row(png, &img.rgba[static_cast<std::size_t>(y) * img.width * 4]);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// With the program's helpers for the strips, as a capture encodes.
std::string our_encode(const Image& img, tovik::png::PngEncodeOptions options = {}) {
  options.side_by_side = tovik::run_side_by_side;
  auto png = tovik::png::encode_png(static_cast<std::uint32_t>(img.width),
                                    static_cast<std::uint32_t>(img.height), img.rgba, options);
  if (!png) throw std::runtime_error(png.error());
  return std::move(*png);
}

enum class Steps { EncodeWriteVerify, EncodeOnly };

// Times `encode` (and, for the store's steps, the write and the read-back).
// Processor time is that of the whole process, all threads: on a machine
// shared with other work, wall time says how long a user waits, processor
// time how much work each encoder does. Old files are removed untimed.
template <typename Encode>
void run(benchmark::State& state, const Image& img, Steps steps, Encode encode) {
  std::size_t bytes = 0;
  double cpu_ms = 0;
  fs::path last;
  for (auto _ : state) {
    const std::clock_t start = std::clock();
    const std::string png = encode(img);
    if (steps == Steps::EncodeWriteVerify) last = write_and_verify(png);
    cpu_ms += 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    bytes = png.size();
    if (!last.empty()) {
      state.PauseTiming();
      fs::remove(last);
      state.ResumeTiming();
    }
  }
  state.counters["cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * img.width * img.height);  // pixels/s
}

void register_all() {
  for (const Size& size : kSizes) {
    for (const Scene scene : tovik::corpus::kScenes) {
      const std::string suffix = "/" + std::string(scene_name(scene)) + "/" + size.name;
      const auto add = [&](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark((name + suffix).c_str(), fn)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      };
      add("Ours", [scene, size](benchmark::State& s) {
        run(s, image(scene, size), Steps::EncodeWriteVerify,
            [](const Image& i) { return our_encode(i); });
      });
      add("Libpng6", [scene, size](benchmark::State& s) {
        run(s, image(scene, size), Steps::EncodeWriteVerify, libpng_encode);
      });
      if (size.height < 2160) continue;
      // Where the time goes: the encoder alone, and on one core.
      add("OursEncodeOnly", [scene, size](benchmark::State& s) {
        run(s, image(scene, size), Steps::EncodeOnly, [](const Image& i) { return our_encode(i); });
      });
      add("OursOneThread", [scene, size](benchmark::State& s) {
        run(s, image(scene, size), Steps::EncodeOnly,
            [](const Image& i) { return our_encode(i, {.threads = 1}); });
      });
    }
  }
}

// Prints the table as usual, then a summary per picture from medians when
// repetitions were asked for, else from the single runs.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      auto& slot = median ? medians_ : singles_;
      const auto counter = [&](const char* name) {
        const auto it = r.counters.find(name);
        return it == r.counters.end() ? 0.0 : it->second.value;
      };
      std::string name = r.run_name.str();
      name = name.substr(0, name.rfind("/real_time"));
      slot[name] = {r.GetAdjustedRealTime(), counter("cpu_ms"), counter("bytes")};
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto& results = medians_.empty() ? singles_ : medians_;
    for (const Size& size : kSizes) summary(results, size);
  }

 private:
  struct Result {
    double ms, cpu_ms, bytes;
  };
  using Results = std::map<std::string, Result>;

  void summary(const Results& results, const Size& size) const {
    std::vector<std::array<double, 7>>
        rows;  // ms, cpu ms, libpng ms, speed-up, cpu speed-up, size ratio, MP/s
    std::printf("\n%s (%s)\n%-10s %9s %9s %11s %9s %11s %10s %7s\n", size.name,
                medians_.empty() ? "single runs" : "medians", "picture", "ours ms", "cpu ms",
                "libpng ms", "speed-up", "cpu ratio", "size ratio", "MP/s");
    for (const Scene scene : tovik::corpus::kScenes) {
      const std::string suffix = "/" + std::string(scene_name(scene)) + "/" + size.name;
      const auto ours = results.find("Ours" + suffix);
      const auto base = results.find("Libpng6" + suffix);
      if (ours == results.end()) continue;
      const Result& o = ours->second;
      const bool has_base = base != results.end();
      const Result b = has_base ? base->second : Result{0, 0, 0};
      const double mp = size.width * static_cast<double>(size.height) / 1e6;
      rows.push_back({o.ms, o.cpu_ms, b.ms, b.ms / o.ms, b.cpu_ms / o.cpu_ms, o.bytes / b.bytes,
                      mp / (o.ms / 1000)});
      print_row(std::string(scene_name(scene)), rows.back(), has_base);
    }
    if (rows.empty()) return;
    const bool all_have_base =
        std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r[2] > 0; });
    print_row("median", column_stat(rows, false), all_have_base);
    print_row("worst", column_stat(rows, true), all_have_base);
  }

  // Median of each column, or its worst value: the largest time or size
  // ratio, the smallest speed-up or throughput.
  static std::array<double, 7> column_stat(const std::vector<std::array<double, 7>>& rows,
                                           bool worst) {
    std::array<double, 7> out{};
    for (std::size_t c = 0; c < out.size(); ++c) {
      std::vector<double> v;
      for (const auto& r : rows) v.push_back(r[c]);
      std::sort(v.begin(), v.end());
      const bool higher_is_worse = c <= 2 || c == 5;
      out[c] = !worst            ? (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2
               : higher_is_worse ? v.back()
                                 : v.front();
    }
    return out;
  }

  static void print_row(const std::string& name, const std::array<double, 7>& r, bool has_base) {
    if (has_base) {
      std::printf("%-10s %9.1f %9.1f %11.1f %8.1fx %10.1fx %10.3f %7.0f\n", name.c_str(), r[0],
                  r[1], r[2], r[3], r[4], r[5], r[6]);
    } else {
      std::printf("%-10s %9.1f %9.1f %11s %9s %11s %10s %7.0f\n", name.c_str(), r[0], r[1], "-",
                  "-", "-", "-", r[6]);
    }
  }

  Results medians_, singles_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(scratch_dir(), ignored);
  return 0;
}
