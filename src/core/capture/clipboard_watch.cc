#include "capture/clipboard_watch.h"

#include <cstdio>
#include <thread>

#include "base/logging.h"
#include "base/time_left.h"

namespace tovik {
namespace {

using Instant = std::chrono::steady_clock::time_point;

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
// Unreadable: a picture is offered but did not come whole, as when its owner writes
// it again during the transfer; it is looked at again, not taken for the user's.
enum class Found { OurPath, StoredPicture, OtherPicture, OtherContent, Busy, Unreadable, Failure };

Found look_at(ClipboardService& clipboard, const PathGuard& guard) {
  ClipboardRead read = read_clipboard_image(clipboard);
  if (const auto* failure = std::get_if<Error>(&read)) {
    return failure->kind == ErrorKind::Busy ? Found::Busy : Found::Failure;
  }
  if (const auto* image = std::get_if<ClipboardImage>(&read)) {
    return image_fingerprint(*image) == guard.fingerprint ? Found::StoredPicture
                                                          : Found::OtherPicture;
  }
  if (std::holds_alternative<NoImage>(read) && std::get<NoImage>(read).unreadable) {
    return Found::Unreadable;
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
  if (error.kind == ErrorKind::NoPicture) return NoImage{};
  if (error.kind == ErrorKind::NotConvertible) return NoImage{.unreadable = true};
  return std::move(error);
}

Quiet wait_for_quiet(ClipboardService& clipboard, std::uint32_t current, const SettleRule& rule,
                     WaitClock& clock, std::chrono::steady_clock::time_point since) {
  for (;;) {
    const auto elapsed = clock.now() - since;
    if (elapsed >= rule.bound) return {current, false};
    clock.pause_until_change(clipboard, current,
                             std::min(rule.quiet, time_left(rule.bound, elapsed)));
    const std::uint32_t latest = clipboard.change_count();
    if (latest == current) return {current, true};
    current = latest;
  }
}

std::uint32_t wait_for_quiet(ClipboardService& clipboard, std::uint32_t current,
                             const SettleRule& rule, WaitClock& clock) {
  return wait_for_quiet(clipboard, current, rule, clock, clock.now()).counter;
}

ClipboardWait wait_for_new_clipboard_image(
    ClipboardService& clipboard, std::optional<std::uint64_t> baseline_fingerprint,
    std::uint32_t baseline_sequence, std::chrono::milliseconds time_limit,
    std::chrono::milliseconds poll_interval, WaitClock& clock, const SettleRule& settle,
    std::optional<std::uint64_t> operation_id, std::uint32_t* read_at_out,
    const std::function<bool()>& reopened) {
  auto start = clock.now();
  BusyStreak busy(operation_id);
  // The counter as the last read found it: a change since then is waited out, so that
  // the overlay is never disturbed between its writes and its last write is the one
  // read. Without a counter (0) nothing tells when the overlay is done.
  std::uint32_t read_at = baseline_sequence;
  // The first look, after a look that found the clipboard busy, and after a picture
  // that did not come whole: the clipboard may be unchanged and still worth a read.
  bool read_again = true;
  // When the first change not yet read whole was seen: the settle's bound counts from
  // here, so reads that take long and the writes that land during them cannot
  // restart it.
  // A flag beside a time, not an optional: clang-tidy's check of optional access does
  // not finish on this loop.
  bool in_burst = false;
  Instant burst{};
  for (;;) {
    if (reopened && reopened()) start = clock.now();
    if (clock.now() - start > time_limit) return TimedOut{};
    // Noted before the read: a picture that lands while the read runs then ends the
    // pause after it at once instead of waiting out the poll interval.
    std::uint32_t seen = clipboard.change_count();
    const bool changed = seen != 0 && read_at != 0 && seen != read_at;
    if (changed) {
      if (!in_burst) burst = clock.now();
      in_burst = true;
      seen = wait_for_quiet(clipboard, seen, settle, clock, burst).counter;
    }
    // With a counter, an unchanged clipboard is not read again: a poll that happened to
    // start just as the overlay's first write landed would open it between the writes.
    if (!changed && !read_again && seen != 0) {
      clock.pause_until_change(clipboard, seen, poll_interval);
      continue;
    }
    read_at = seen;
    read_again = false;
    ClipboardRead read = read_clipboard_image(clipboard);
    if (auto* failure = std::get_if<Error>(&read)) {
      if (failure->kind != ErrorKind::Busy) return std::move(*failure);
      busy.refused(clock.now());
      read_again = true;
    } else {
      busy.opened(clock.now());
    }
    if (const auto* none = std::get_if<NoImage>(&read); none && none->unreadable) {
      read_again = true;
    }
    const std::uint32_t sequence = clipboard.change_count();
    const bool written_during_read = seen != 0 && sequence != 0 && sequence != seen;
    if (written_during_read && !in_burst) {
      burst = clock.now();
      in_burst = true;
    }
    if (!written_during_read && !read_again) in_burst = false;
    if (auto* image = std::get_if<ClipboardImage>(&read)) {
      const std::uint64_t fingerprint = image_fingerprint(*image);
      // A write landed while the read ran (a slow open can overlap the overlay's first
      // write, a large picture takes long to move): settle and read again, unless the
      // writes have gone on past the settle's bound. The picture read is whole either
      // way (the service delivers no partial one), so it is then taken as the latest.
      if (written_during_read && clock.now() - burst < settle.bound) continue;
      // Without both counters the fingerprint alone decides; with both, a changed
      // counter means the user clipped again, even the very same pixels.
      const bool same_as_baseline =
          baseline_fingerprint && fingerprint == *baseline_fingerprint &&
          (sequence == 0 || baseline_sequence == 0 || sequence == baseline_sequence);
      if (!same_as_baseline) {
        if (read_at_out) *read_at_out = seen;
        return std::move(*image);
      }
    }
    clock.pause_until_change(clipboard, seen, poll_interval);
  }
}

namespace {

// What the user put there ends the guard: it is theirs, and left alone.
std::optional<GuardEnd> users_end(Found found) {
  switch (found) {
    case Found::OtherPicture:
      return GuardEnd::UsersPicture;
    case Found::OtherContent:
      return GuardEnd::UsersText;
    case Found::Failure:
      return GuardEnd::Failure;
    default:
      return std::nullopt;
  }
}

void log_restore(const PathGuard& guard, int restores, std::string_view why) {
  log_debug("clipboard.restore", guard.operation_id,
            "path put back after " + std::string(why) + " (" + std::to_string(restores) + " of " +
                std::to_string(guard.max_restores) + ")");
}

// The guard's span or its restores are over while the stored picture may still be
// coming back: wait (at most `guard.final_wait`) for the writes to stop, then put the
// path back once. `seen` is the counter at the last look or placement; `back` says
// whether that look found the stored picture.
GuardResult final_restore(ClipboardService& clipboard, const PathGuard& guard, WaitClock& clock,
                          GuardResult result, std::uint32_t seen, bool back) {
  const auto since = clock.now();
  const SettleRule rule{.quiet = guard.settle.quiet, .bound = guard.final_wait};
  bool settled = false;
  for (;;) {
    if (guard.cancelled && guard.cancelled()) return {result.restores, GuardEnd::Cancelled};
    std::uint32_t now_at = clipboard.change_count();
    if (now_at != 0 && now_at == seen && !back) {
      // A writer that is still at it writes again within a settle's quiet time.
      clock.pause_until_change(clipboard, seen, guard.settle.quiet);
      now_at = clipboard.change_count();
      if (now_at == seen) return result;
    }
    if (now_at != 0) {
      const Quiet quiet = wait_for_quiet(clipboard, now_at, rule, clock, since);
      settled = quiet.settled;
      seen = quiet.counter;
    } else if (clock.now() - since >= guard.final_wait) {
      settled = false;
    } else {
      clock.sleep(guard.poll_interval);
      settled = true;
    }
    if (guard.cancelled && guard.cancelled()) return {result.restores, GuardEnd::Cancelled};
    const Found found = look_at(clipboard, guard);
    const bool time_remains = clock.now() - since < guard.final_wait;
    if (auto end = users_end(found)) return {result.restores, *end};
    switch (found) {
      case Found::OurPath:
        return result;
      case Found::Busy:
      case Found::Unreadable:
        if (!time_remains) return {result.restores, GuardEnd::PictureKept};
        back = true;
        clock.sleep(guard.poll_interval);
        continue;
      default:  // the stored picture; the user's content was answered above
        break;
    }
    // Still being written: put the path back only once the writer has stopped, or it
    // is taken away again at once.
    if (!settled) return {result.restores, GuardEnd::PictureKept};
    auto placed = clipboard.set_text(guard.path);
    if (!placed) {
      if (placed.error().kind != ErrorKind::Busy || !time_remains) {
        return {result.restores, GuardEnd::PictureKept};
      }
      back = true;
      clock.sleep(guard.poll_interval);
      continue;
    }
    ++result.restores;
    log_restore(guard, result.restores, "the writes of the picture stopped");
    return {result.restores, GuardEnd::RestoredAfterWrites};
  }
}

}  // namespace

GuardResult guard_placed_path(ClipboardService& clipboard, const PathGuard& guard,
                              WaitClock& clock) {
  GuardResult result;
  const auto start = clock.now();
  BusyStreak busy(guard.operation_id);
  std::uint32_t seen = guard.placed_at;
  bool look_again = false;  // the last look found the clipboard busy, or the picture half
  bool back = false;        // the last look found the stored picture, not yet replaced
  for (;;) {
    if (guard.cancelled && guard.cancelled()) return {result.restores, GuardEnd::Cancelled};
    const auto elapsed = clock.now() - start;
    if (elapsed >= guard.span) {
      return final_restore(clipboard, guard, clock, {result.restores, GuardEnd::TimeUp}, seen,
                           back || look_again);
    }
    const auto pause = std::min(guard.poll_interval, time_left(guard.span, elapsed));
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
    if (found == Found::Busy || found == Found::Unreadable) {
      if (found == Found::Busy) busy.refused(clock.now());
      look_again = true;
      continue;
    }
    busy.opened(clock.now());
    back = false;
    if (auto end = users_end(found)) return {result.restores, *end};
    if (found == Found::OurPath) continue;
    // The stored picture came back: a late write of the overlay, or a clipboard
    // manager that writes what it saw again.
    back = true;
    if (result.restores >= guard.max_restores) {
      return final_restore(clipboard, guard, clock, {result.restores, GuardEnd::RestoreLimit},
                           clipboard.change_count(), true);
    }
    auto placed = clipboard.set_text(guard.path);
    if (!placed) {
      // Held by another program: the picture may still be there once it lets go.
      if (placed.error().kind != ErrorKind::Busy) return {result.restores, GuardEnd::Failure};
      busy.refused(clock.now());
      look_again = true;
      continue;
    }
    back = false;
    ++result.restores;
    seen = clipboard.change_count();
    log_restore(guard, result.restores, "the picture was written again");
  }
}

void copy_text_to_clipboard(ClipboardService& clipboard, const std::string& text) {
  (void)clipboard.set_text(text);
}

}  // namespace tovik
