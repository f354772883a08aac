#include "clipboard_watch.h"

#include <algorithm>
#include <bit>
#include <thread>
#include <vector>

namespace tovik {
namespace {

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void absorb(std::uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> data) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le64(data.data() + i), c_rounds);
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xff) << 56;
  for (std::size_t i = whole; i < data.size(); ++i) {
    last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - whole));
  }
  s.absorb(last, c_rounds);
  s.v2 ^= 0xff;
  for (int i = 0; i < d_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::chrono::steady_clock::time_point SteadyWaitClock::now() {
  return std::chrono::steady_clock::now();
}

void SteadyWaitClock::sleep(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

void SteadyWaitClock::pause_until_change(ClipboardService& clipboard, std::uint32_t seen,
                                         std::chrono::milliseconds duration) {
  (void)clipboard.wait_for_change(seen, duration);
}

std::expected<void, std::string> launch_screen_clip(ProcessRunner& runner) {
  // The overlay is a GUI program: no console flag, nothing redirected, not waited for.
  auto started = runner.start_detached(
      {.program = "explorer.exe", .args = {"ms-screenclip:"}, .console = Console::Visible});
  if (!started) return std::unexpected("failed to launch screen clipping: " + started.error());
  return {};
}

ClipboardRead read_clipboard_image(ClipboardService& clipboard) {
  auto image = clipboard.get_image();
  if (image) return std::move(*image);
  Error& error = image.error();
  if (error.kind == ErrorKind::NoPicture || error.kind == ErrorKind::NotConvertible) {
    return NoImage{};
  }
  return ClipboardFailure{std::move(error.text), error.kind};
}

std::uint64_t image_fingerprint(const ClipboardImage& image) {
  const std::uint64_t count = image.pixels.size();
  const std::uint64_t n = std::min<std::uint64_t>(count, 4096);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(24 + n);
  put_le(bytes, image.width, 4);
  put_le(bytes, image.height, 4);
  put_le(bytes, count, 8);
  put_le(bytes, n, 8);
  bytes.insert(bytes.end(), image.pixels.begin(), image.pixels.begin() + static_cast<long>(n));
  return siphash(1, 3, 0, 0, bytes);
}

ClipboardWait wait_for_new_clipboard_image(ClipboardService& clipboard,
                                           std::optional<std::uint64_t> baseline_fingerprint,
                                           std::uint32_t baseline_sequence,
                                           std::chrono::milliseconds time_limit,
                                           std::chrono::milliseconds poll_interval,
                                           WaitClock& clock) {
  const auto start = clock.now();
  for (;;) {
    if (clock.now() - start > time_limit) return TimedOut{};
    // Noted before the read: a picture that lands while the read runs then ends the
    // pause after it at once instead of waiting out the poll interval.
    const std::uint32_t seen = clipboard.change_count();
    ClipboardRead read = read_clipboard_image(clipboard);
    if (auto* failure = std::get_if<ClipboardFailure>(&read)) {
      if (failure->kind != ErrorKind::Busy) return std::move(*failure);
    } else if (auto* image = std::get_if<ClipboardImage>(&read)) {
      const std::uint64_t fingerprint = image_fingerprint(*image);
      const std::uint32_t sequence = clipboard.change_count();
      // Without both counters the fingerprint alone decides; with both, a changed
      // counter means the user clipped again, even the very same pixels.
      const bool same_as_baseline =
          baseline_fingerprint && fingerprint == *baseline_fingerprint &&
          (sequence == 0 || baseline_sequence == 0 || sequence == baseline_sequence);
      if (!same_as_baseline) return std::move(*image);
    }
    clock.pause_until_change(clipboard, seen, poll_interval);
  }
}

void copy_text_to_clipboard(ClipboardService& clipboard, const std::string& text) {
  (void)clipboard.set_text(text);
}

}  // namespace tovik
