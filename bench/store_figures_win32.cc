// Where tovik.exe's time between a picture on the clipboard and its stored file goes,
// step by step, with the Windows layer's own parts under Wine: the clipboard read,
// the decode, the encoder (per thread count and vector path), the file write and the
// read-back, and the whole store. Medians of --runs (default 7).
//
//   wine build-win/win32-tests/store_figures.exe [--runs N] [--size WxH ...]
//   wine build-win/win32-tests/store_figures.exe --clipboard   (the picture already there)
#include <libdeflate.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/background_work.h"
#include "core/capture/store.h"
#include "core/settings/settings.h"
#include "fixtures.h"
#include "platform/win32/clipboard.h"
#include "platform/win32/environment.h"
#include "platform/win32/event_loop.h"
#include "platform/win32/file_system.h"
#include "platform/win32/png_image.h"
#include "platform/win32/process_runner.h"
#include "platform/win32/wide.h"
#include "png/png_encoder.h"
#include "png/png_unfilter.h"
#include "png/simd.h"

namespace tovik::win32 {
namespace {

using Clock = std::chrono::steady_clock;
using png::encode_png;
using png::Simd;
using png::unfilter_to_rgba;
using png::use_avx2;

// The median is the element at size / 2 after sorting: index 3 of 7 runs, or index 2 of 4, the
// upper of the two middle times and not their mean. It needs `runs` of at least 1, as that element
// is read without a check for an empty list. Whatever `step` allocates and frees counts as part of
// its time.
double median_ms(int runs, const std::function<void()>& step) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    step();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::ranges::sort(times);
  return times[times.size() / 2];
}

// The label is padded to 44 columns so that the times line up; decode_steps starts its labels with
// two spaces to show them as parts of the decode.
void report(const std::string& what, double ms) {
  std::printf("  %-44s %8.2f ms\n", what.c_str(), ms);
}

bool put_on_clipboard(HWND owner, UINT format, const fixtures::Bytes& bytes) {
  // SetClipboardData wants movable global memory, hence GMEM_MOVEABLE and the lock around the
  // copy.
  const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!memory) return false;
  std::memcpy(::GlobalLock(memory), bytes.data(), bytes.size());
  ::GlobalUnlock(memory);
  if (!::OpenClipboard(owner)) return false;
  ::EmptyClipboard();
  // Emptying the clipboard first drops the formats of an earlier call, so a later read cannot pick
  // the old PNG over a new CF_DIBV5. Once this call succeeds the system owns the memory, and it
  // must not be freed here.
  const bool set = ::SetClipboardData(format, memory) != nullptr;
  ::CloseClipboard();
  return set;
}

// Registering a name again gives back the same format number, so this may be called any number of
// times.
bool put_png_on_clipboard(HWND owner, const fixtures::Bytes& png) {
  return put_on_clipboard(owner, ::RegisterClipboardFormatW(L"PNG"), png);
}

// The overlay, a clipboard redirector and every other program wait while tovik has the
// clipboard open: the longest of the runs is the figure that matters.
void report_hold(const std::string& what, int runs, Win32Clipboard& clipboard) {
  double longest = 0;
  std::vector<double> holds;
  for (int i = 0; i < runs; ++i) {
    (void)clipboard.get_image();
    // last_read_hold tells of the read just made, so it is fetched after every get_image, before
    // the next one replaces it.
    holds.push_back(std::chrono::duration<double, std::milli>(clipboard.last_read_hold()).count());
    longest = std::max(longest, holds.back());
  }
  std::ranges::sort(holds);
  std::printf("  %-44s %8.2f ms (longest %.2f ms)\n", what.c_str(), holds[holds.size() / 2],
              longest);
}

// The decode's parts: the zlib stream inflated, the rows unfiltered, and the memory
// they need (the C runtime's memset and memcpy are Wine's own here).
void decode_steps(int runs, std::uint32_t width, std::uint32_t height, const fixtures::Bytes& png) {
  // Each filtered row has one filter byte before its pixels: at 1920x1080 that is 7681 * 1080 =
  // 8,295,480 bytes, against 8,294,400 for the pixels alone.
  const std::size_t filtered_size = (std::size_t{width} * 4 + 1) * height;
  const std::size_t pixels = std::size_t{width} * height * 4;
  // The fixture's one IDAT chunk starts after the signature and the IHDR chunk.
  const std::uint8_t* idat = png.data() + 8 + 25 + 8;
  // `idat` points at the chunk's data, 41 bytes into the file, so its length is the four bytes
  // from idat[-8], highest first, with the chunk type in between: 00 01 00 00 means 65,536 bytes.
  const std::size_t idat_size = std::size_t{idat[-8]} << 24 | std::size_t{idat[-7]} << 16 |
                                std::size_t{idat[-6]} << 8 | idat[-5];
  // These are allocated and zeroed before any timing, so the inflate and unfilter figures hold no
  // cost of fresh memory; that cost gets a line of its own below.
  std::vector<std::uint8_t> filtered(filtered_size), rgba(pixels), other(pixels);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  // This has to run before the unfilter step, which reads the rows it leaves in `filtered`. With a
  // null pointer for the actual size, libdeflate accepts only a stream that fills the buffer
  // exactly.
  report("  inflate (libdeflate)", median_ms(runs, [&] {
           (void)libdeflate_zlib_decompress(inflater, idat, idat_size, filtered.data(),
                                            filtered_size, nullptr);
         }));
  libdeflate_free_decompressor(inflater);
  report("  unfilter", median_ms(runs, [&] {
           (void)unfilter_to_rgba(filtered.data(), width, height, 4, rgba.data(), true);
         }));
  report("  vector of the picture's size, zeroed", median_ms(runs, [&] {
           std::vector<std::uint8_t> fresh(pixels);
           // The vector is zeroed, so this prints nothing; reading a byte gives the compiler a
           // reason to keep the allocation.
           if (fresh[pixels / 2] != 0) std::puts("?");
         }));
  report("  memset of the picture's size",
         median_ms(runs, [&] { std::memset(other.data(), runs, pixels); }));
  report("  memcpy of the picture's size",
         median_ms(runs, [&] { std::memcpy(other.data(), rgba.data(), pixels); }));
}

void machine() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  std::printf("std::thread::hardware_concurrency %u; GetSystemInfo processors %lu; AVX2 path %s\n",
              std::thread::hardware_concurrency(), info.dwNumberOfProcessors,
              use_avx2(Simd::Auto) ? "yes" : "no");
  // The count is fixed at 51 whatever --runs says.
  const double start_join = median_ms(51, [] { std::thread([] {}).join(); });
  std::printf("  %-44s %8.3f ms\n", "a thread started and joined", start_join);
}

// Returns 0, or 1 if the PNG cannot be put on the clipboard; a failure with CF_DIBV5 only leaves
// out its two lines. The PNG reads must come before the CF_DIBV5 step, which replaces the
// clipboard's content.
int figures(int runs, std::uint32_t width, std::uint32_t height, HWND owner) {
  std::printf("%ux%u, dense picture:\n", width, height);
  const RgbaImage image = fixtures::pattern(width, height, true);
  const fixtures::Bytes clip_png = fixtures::png_from_rgba(image);

  if (!put_png_on_clipboard(owner, clip_png)) return std::puts("no clipboard"), 1;
  Win32Clipboard clipboard(owner);
  report("clipboard read and decode (get_image)",
         median_ms(runs, [&] { (void)clipboard.get_image(); }));
  report_hold("clipboard held open per read, PNG", runs, clipboard);
  report("decode only", median_ms(runs, [&] { (void)decode_png(clip_png); }));
  decode_steps(runs, width, height, clip_png);
  if (put_on_clipboard(owner, CF_DIBV5, fixtures::dib(image, {.header_size = 124}))) {
    report("clipboard read and decode, CF_DIBV5 only",
           median_ms(runs, [&] { (void)clipboard.get_image(); }));
    report_hold("clipboard held open per read, CF_DIBV5", runs, clipboard);
  }

  // Declared outside the loop because the file steps below write it: they store the result of the
  // last encode, the one without vectors.
  std::string encoded;
  for (const auto& [threads, simd, name] :
       {std::tuple{0u, Simd::Auto, "encode, default threads, AVX2 if there"},
        std::tuple{1u, Simd::Auto, "encode, 1 thread"},
        std::tuple{2u, Simd::Auto, "encode, 2 threads"},
        std::tuple{0u, Simd::Sse2Only, "encode, default threads, SSE2"},
        std::tuple{0u, Simd::Off, "encode, default threads, no vectors"}}) {
    report(name, median_ms(runs, [&] {
             encoded =
                 *encode_png(width, height, image.pixels,
                             {.threads = threads, .simd = simd, .side_by_side = run_side_by_side});
           }));
  }
  std::printf("  (the PNG holds %zu bytes)\n", encoded.size());

  Win32FileSystem files;
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  // GetTempPathW ends its path with a backslash, so the folder name follows directly.
  const std::string folder = narrow_lossy(temp) + "tovik-store-figures";
  (void)files.create_directories(folder);
  // Shared by both write steps and never reset, so each run writes a name not yet used in this
  // call: with 7 runs w0 to w6, then v7 to v13. The read-back relies on the count starting at 0,
  // as it reads w0.png.
  int n = 0;
  report("write_new_file (written and flushed)", median_ms(runs, [&] {
           (void)files.write_new_file(folder + "\\w" + std::to_string(n++) + ".png", encoded);
         }));
  report("write_file (not flushed)", median_ms(runs, [&] {
           (void)files.write_file(folder + "\\v" + std::to_string(n++) + ".png", encoded);
         }));
  report("read_file (the read-back)",
         median_ms(runs, [&] { (void)files.read_file(folder + "\\w0.png"); }));

  Win32Environment environment;
  Win32ProcessRunner runner;
  AppSettings settings{
      .hotkey = "ALT+S", .storage_mode = StorageMode::Windows, .windows_output_dir = folder};
  // Built after `files`, which it is given, and so destroyed before it.
  BackgroundWork background(files, 1);
  // Starts from the raw pixels, so this figure includes an encode. A failed store is printed, but
  // its time still counts towards the median.
  report("the whole store (save_screenshot)", median_ms(runs, [&] {
           auto saved = save_screenshot(
               image, settings,
               {.runner = runner, .background = background, .environment = environment});
           if (!saved) std::printf("store failed: %s\n", saved.error().c_str());
         }));
  return 0;
}

}  // namespace
}  // namespace tovik::win32

int wmain(int argc, wchar_t** argv) {
  int runs = 7;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  // Options are read as pairs of name and value, so a lone --clipboard never enters the loop and
  // runs with the default of 7.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring option = argv[i], value = argv[i + 1];
    if (option == L"--runs") runs = std::stoi(value);
    if (option == L"--size") {
      // "1920x1080" has its x at index 4, giving "1920" before it and "1080" from index 5. Each
      // further --size adds another picture.
      const std::size_t x = value.find(L'x');
      sizes.emplace_back(std::stoul(value.substr(0, x)), std::stoul(value.substr(x + 1)));
    }
  }
  if (sizes.empty()) sizes = {{1920, 1080}, {3840, 2160}};
  // The loop's window owns the clipboard in all that follows, so it is created before either mode
  // starts and lives until the end.
  auto loop = tovik::win32::EventLoop::create();
  if (!loop) return std::puts("no window"), 1;
  if (argc == 2 && std::wstring(argv[1]) == L"--clipboard") {
    // What another program left there (the overlay stand-in's --land, say).
    tovik::win32::Win32Clipboard clipboard((*loop)->window());
    tovik::win32::report("clipboard read and decode, another program's picture",
                         tovik::win32::median_ms(runs, [&] { (void)clipboard.get_image(); }));
    tovik::win32::report_hold("clipboard held open per read, another program's", runs, clipboard);
    return 0;
  }
  tovik::win32::machine();
  for (const auto& [width, height] : sizes) {
    // The first size that fails ends the program with its code, and later sizes are not run.
    if (int failed = tovik::win32::figures(runs, width, height, (*loop)->window())) return failed;
  }
  return 0;
}
