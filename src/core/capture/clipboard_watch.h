// Opening the screen-clipping overlay and learning about its result through the
// clipboard: the overlay never reports back, so a new picture on the clipboard is
// the only sign that the user took one.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/services.h"
#include "capture/fingerprint.h"

namespace tovik {

struct NoImage {
  /// A picture was offered but did not come whole (an owner that rewrote the
  /// clipboard during the transfer, say): a later read may well get it.
  bool unreadable = false;
};
struct TimedOut {};

/// A failure is the clipboard service's own Error, unchanged.
using ClipboardRead = std::variant<ClipboardImage, NoImage, Error>;
using ClipboardWait = std::variant<ClipboardImage, TimedOut, Error>;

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

/// How long the clipboard must stand still before a picture on it is read. Windows
/// 11's screen-clipping overlay writes the clipboard twice per snip, 30 to 90 ms
/// apart, and a program that opens the clipboard between the two makes the overlay's
/// own save fail; the second write would also replace a path placed after the first.
struct SettleRule {
  std::chrono::milliseconds quiet{150};
  /// Changes that go on longer than this are not waited out: the latest is read.
  std::chrono::milliseconds bound{1000};
};

struct Quiet {
  std::uint32_t counter = 0;  ///< the change counter seen last
  bool settled = false;       ///< false: the bound ended the wait while writes went on
};

/// Waits until the change counter, now at `current`, has not moved for `rule.quiet`,
/// or until `rule.bound` has passed since `since` (the first change of the burst, so
/// that the time spent reading between changes counts against the bound too).
Quiet wait_for_quiet(ClipboardService& clipboard, std::uint32_t current, const SettleRule& rule,
                     WaitClock& clock, std::chrono::steady_clock::time_point since);
/// The same, counting the bound from now; returns the counter it saw last.
std::uint32_t wait_for_quiet(ClipboardService& clipboard, std::uint32_t current,
                             const SettleRule& rule, WaitClock& clock);

/// A clipboard that refused to open for this long gets a DEBUG line once it opens.
inline constexpr std::chrono::milliseconds kLongBusy{500};

/// Reads the clipboard until it holds a picture other than the baseline, pausing
/// `poll_interval` between reads; a clipboard change ends a pause early, and the
/// read after a change waits for the clipboard to settle first. The settle's bound
/// counts from the first change it waits out, however long the reads between take:
/// once it has passed, the next picture read whole is taken. `read_at`, when given,
/// receives the change counter at which the picture returned was read. `reopened`,
/// when given, is asked before every look: true when the overlay was opened again,
/// and the time limit then counts from that moment (the baseline stays).
ClipboardWait wait_for_new_clipboard_image(
    ClipboardService& clipboard, std::optional<std::uint64_t> baseline_fingerprint,
    std::uint32_t baseline_sequence, std::chrono::milliseconds time_limit,
    std::chrono::milliseconds poll_interval, WaitClock& clock, const SettleRule& settle = {},
    std::optional<std::uint64_t> operation_id = {}, std::uint32_t* read_at = nullptr,
    const std::function<bool()>& reopened = {});

/// What the path guard keeps on the clipboard, and for how long.
struct PathGuard {
  std::string path;
  std::uint64_t fingerprint = 0;  ///< of the picture that was stored
  /// The change counter just after the path was placed.
  std::uint32_t placed_at = 0;
  std::chrono::milliseconds span{2000};
  int max_restores = 3;
  /// When the stored picture is still being written again as `span` or the restores
  /// run out, how long the guard goes on waiting for those writes to stop, so as to
  /// put the path back once more rather than leave the picture there.
  std::chrono::milliseconds final_wait{10000};
  SettleRule settle;
  /// Between reads when the system offers no change counter, and after a busy read.
  std::chrono::milliseconds poll_interval{120};
  std::optional<std::uint64_t> operation_id;
  /// Another capture has begun: its own picture is not this guard's business.
  std::function<bool()> cancelled;
};

enum class GuardEnd {
  TimeUp,
  UsersText,
  UsersPicture,
  Failure,
  RestoreLimit,
  Cancelled,
  /// The picture kept being written again past the guard; the path was put back once
  /// those writes stopped.
  RestoredAfterWrites,
  /// The picture kept being written again past `final_wait`: the clipboard holds the
  /// picture, not the path.
  PictureKept,
};

struct GuardResult {
  int restores = 0;
  GuardEnd end = GuardEnd::TimeUp;
  bool operator==(const GuardResult&) const = default;
};

/// Keeps a placed path against a late write of the picture it stands for: for
/// `span`, a settled change that brings back a picture with the stored picture's
/// fingerprint puts the path back (a DEBUG line each time). Anything else (a text, an
/// other picture) is the user's: it is left alone and ends the guard. A picture that
/// is still coming back when the span or the restores are over is waited out for at
/// most `final_wait`, and the path put back once after it.
GuardResult guard_placed_path(ClipboardService& clipboard, const PathGuard& guard,
                              WaitClock& clock);

/// Best effort: a failure is dropped without retry or report.
void copy_text_to_clipboard(ClipboardService& clipboard, const std::string& text);

}  // namespace tovik
