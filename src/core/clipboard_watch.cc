#include "clipboard_watch.h"

#include <thread>

namespace tovik {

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
