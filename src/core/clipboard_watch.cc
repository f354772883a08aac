#include "clipboard_watch.h"

#include <cstdio>
#include <thread>

#include "logging.h"

namespace tovik {
namespace {

using Instant = std::chrono::steady_clock::time_point;

std::chrono::milliseconds left_of(std::chrono::milliseconds span,
                                  std::chrono::steady_clock::duration elapsed) {
  return std::chrono::ceil<std::chrono::milliseconds>(span - elapsed);
}

// How long the clipboard refused to open, told once it opens again: another program
// that holds it for long (a clipboard manager reading a large picture, say) is how a
// slow capture is traced back.
class BusyStreak {
 public:
  explicit BusyStreak(std::optional<std::uint64_t> operation_id) : operation_id_(operation_id) {}
  void refused(Instant now) {
    if (refusing_) return;
    refusing_ = true;
    since_ = now;
  }
  void opened(Instant now) {
    if (!refusing_) return;
    refusing_ = false;
    const auto held = now - since_;
    if (held <= kLongBusy) return;
    char text[96];
    std::snprintf(text, sizeof text, "clipboard held by another program for %.1f s",
                  std::chrono::duration<double>(held).count());
    log_debug("clipboard.busy", operation_id_, text);
  }

 private:
  std::optional<std::uint64_t> operation_id_;
  bool refusing_ = false;
  Instant since_{};
};

// What a settled change left on the clipboard, as the path guard sees it.
enum class Found { OurPath, StoredPicture, OtherPicture, OtherContent, Busy, Failure };

Found look_at(ClipboardService& clipboard, const PathGuard& guard) {
  ClipboardRead read = read_clipboard_image(clipboard);
  if (const auto* failure = std::get_if<ClipboardFailure>(&read)) {
    return failure->kind == ErrorKind::Busy ? Found::Busy : Found::Failure;
  }
  if (const auto* image = std::get_if<ClipboardImage>(&read)) {
    return image_fingerprint(*image) == guard.fingerprint ? Found::StoredPicture
                                                          : Found::OtherPicture;
  }
  auto text = clipboard.get_text();
  if (text) return *text == guard.path ? Found::OurPath : Found::OtherContent;
  // Neither a picture nor a text: files, say, which only the user puts there.
  return text.error().kind == ErrorKind::Busy ? Found::Busy : Found::OtherContent;
}

}  // namespace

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

std::uint32_t wait_for_quiet(ClipboardService& clipboard, std::uint32_t current,
                             const SettleRule& rule, WaitClock& clock) {
  const auto start = clock.now();
  for (;;) {
    const auto elapsed = clock.now() - start;
    if (elapsed >= rule.bound) return current;
    clock.pause_until_change(clipboard, current,
                             std::min(rule.quiet, left_of(rule.bound, elapsed)));
    const std::uint32_t latest = clipboard.change_count();
    if (latest == current) return current;
    current = latest;
  }
}

ClipboardWait wait_for_new_clipboard_image(ClipboardService& clipboard,
                                           std::optional<std::uint64_t> baseline_fingerprint,
                                           std::uint32_t baseline_sequence,
                                           std::chrono::milliseconds time_limit,
                                           std::chrono::milliseconds poll_interval,
                                           WaitClock& clock, const SettleRule& settle,
                                           std::optional<std::uint64_t> operation_id) {
  const auto start = clock.now();
  BusyStreak busy(operation_id);
  // The counter as the last read found it: a change since then is waited out, so that
  // the overlay is never disturbed between its writes and its last write is the one
  // read. Without a counter (0) nothing tells when the overlay is done.
  std::uint32_t read_at = baseline_sequence;
  bool read_again = true;  // the first look, and after a look that found the clipboard busy
  for (;;) {
    if (clock.now() - start > time_limit) return TimedOut{};
    // Noted before the read: a picture that lands while the read runs then ends the
    // pause after it at once instead of waiting out the poll interval.
    std::uint32_t seen = clipboard.change_count();
    const bool changed = seen != 0 && read_at != 0 && seen != read_at;
    if (changed) seen = wait_for_quiet(clipboard, seen, settle, clock);
    // With a counter, an unchanged clipboard is not read again: a poll that happened to
    // start just as the overlay's first write landed would open it between the writes.
    if (!changed && !read_again && seen != 0) {
      clock.pause_until_change(clipboard, seen, poll_interval);
      continue;
    }
    read_at = seen;
    read_again = false;
    ClipboardRead read = read_clipboard_image(clipboard);
    if (auto* failure = std::get_if<ClipboardFailure>(&read)) {
      if (failure->kind != ErrorKind::Busy) return std::move(*failure);
      busy.refused(clock.now());
      read_again = true;
    } else {
      busy.opened(clock.now());
    }
    if (auto* image = std::get_if<ClipboardImage>(&read)) {
      const std::uint64_t fingerprint = image_fingerprint(*image);
      const std::uint32_t sequence = clipboard.change_count();
      // A write landed while the read ran (a slow open can overlap the overlay's first
      // write): what was read may be half of it. Settle and read again.
      if (seen != 0 && sequence != 0 && sequence != seen) continue;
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

GuardResult guard_placed_path(ClipboardService& clipboard, const PathGuard& guard,
                              WaitClock& clock) {
  GuardResult result;
  const auto start = clock.now();
  BusyStreak busy(guard.operation_id);
  std::uint32_t seen = guard.placed_at;
  bool look_again = false;  // the last look found the clipboard busy
  for (;;) {
    if (guard.cancelled && guard.cancelled()) return {result.restores, GuardEnd::Cancelled};
    const auto elapsed = clock.now() - start;
    if (elapsed >= guard.span) return {result.restores, GuardEnd::TimeUp};
    const auto pause = std::min(guard.poll_interval, left_of(guard.span, elapsed));
    if (look_again || seen == 0) {
      clock.sleep(pause);
    } else {
      clock.pause_until_change(clipboard, seen, pause);
      const std::uint32_t latest = clipboard.change_count();
      if (latest == seen) continue;
      // Read only once the writer is done, as the wait does.
      seen = wait_for_quiet(clipboard, latest, guard.settle, clock);
    }
    look_again = false;
    if (guard.cancelled && guard.cancelled()) return {result.restores, GuardEnd::Cancelled};
    const Found found = look_at(clipboard, guard);
    if (found == Found::Busy) {
      busy.refused(clock.now());
      look_again = true;
      continue;
    }
    busy.opened(clock.now());
    switch (found) {
      case Found::OurPath:
        continue;
      case Found::OtherPicture:
        return {result.restores, GuardEnd::UsersPicture};
      case Found::OtherContent:
        return {result.restores, GuardEnd::UsersText};
      case Found::Failure:
        return {result.restores, GuardEnd::Failure};
      default:
        break;
    }
    // The stored picture came back: a late write of the overlay, or a clipboard
    // manager that writes what it saw again.
    auto placed = clipboard.set_text(guard.path);
    if (!placed) {
      // Held by another program: the picture may still be there once it lets go.
      if (placed.error().kind != ErrorKind::Busy) return {result.restores, GuardEnd::Failure};
      busy.refused(clock.now());
      look_again = true;
      continue;
    }
    ++result.restores;
    seen = clipboard.change_count();
    log_debug("clipboard.restore", guard.operation_id,
              "path put back after the picture was written again (" +
                  std::to_string(result.restores) + " of " + std::to_string(guard.max_restores) +
                  ")");
    if (result.restores >= guard.max_restores) return {result.restores, GuardEnd::RestoreLimit};
  }
}

void copy_text_to_clipboard(ClipboardService& clipboard, const std::string& text) {
  (void)clipboard.set_text(text);
}

}  // namespace tovik
