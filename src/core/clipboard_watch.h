// Opening the screen-clipping overlay and learning about its result through the
// clipboard: the overlay never reports back, so a new picture on the clipboard is
// the only sign that the user took one.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fingerprint.h"
#include "services.h"

namespace tovik {

struct NoImage {};
struct ClipboardFailure {
  std::string text;  ///< the clipboard service's text, unchanged
  ErrorKind kind = ErrorKind::Other;
};
struct TimedOut {};

using ClipboardRead = std::variant<ClipboardImage, NoImage, ClipboardFailure>;
using ClipboardWait = std::variant<ClipboardImage, TimedOut, ClipboardFailure>;

/// Time as the wait sees it; tests pass a virtual clock so 30-second rules run
/// in microseconds.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  /// Pauses for at most `duration`, ending early once `clipboard`'s change counter
  /// is no longer `seen`. This one ignores the clipboard and sleeps: virtual time
  /// then moves in whole poll intervals, as the rules of the wait are written.
  virtual void pause_until_change(ClipboardService& clipboard, std::uint32_t seen,
                                  std::chrono::milliseconds duration) {
    (void)clipboard;
    (void)seen;
    sleep(duration);
  }
};

class SteadyWaitClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() override;
  void sleep(std::chrono::milliseconds duration) override;
  /// Wakes on the clipboard service's change notices.
  void pause_until_change(ClipboardService& clipboard, std::uint32_t seen,
                          std::chrono::milliseconds duration) override;
};

/// Starts `explorer.exe ms-screenclip:` and releases it.
std::expected<void, std::string> launch_screen_clip(ProcessRunner& runner);

/// A picture; NoImage when the service found none or none that converts; any other
/// failure with its kind (Busy: the wait tries again).
ClipboardRead read_clipboard_image(ClipboardService& clipboard);

/// Reads the clipboard until it holds a picture other than the baseline, pausing
/// `poll_interval` between reads; a clipboard change ends a pause early.
ClipboardWait wait_for_new_clipboard_image(ClipboardService& clipboard,
                                           std::optional<std::uint64_t> baseline_fingerprint,
                                           std::uint32_t baseline_sequence,
                                           std::chrono::milliseconds time_limit,
                                           std::chrono::milliseconds poll_interval,
                                           WaitClock& clock);

/// Best effort: a failure is dropped without retry or report.
void copy_text_to_clipboard(ClipboardService& clipboard, const std::string& text);

}  // namespace tovik
