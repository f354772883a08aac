#include "capture/capture.h"

#include <nlohmann/json.hpp>

#include "base/logging.h"
#include "capture/store.h"

namespace tovik {
namespace {

constexpr std::string_view kTimeoutText =
    "snip canceled or clipboard image not detected before timeout";

// WSLg's clipboard redirection (msrdc.exe) opens the clipboard on every change, and
// Windows 11's overlay then often loses its own write: no picture ever arrives, and
// the overlay says nothing. The timeout's text stays as it is; this line tells why.
void explain_a_lost_picture(ProcessRunner& runner, std::uint64_t id) {
  if (!runner.is_running("msrdc.exe")) return;
  log_info("clipboard.wslg", id,
           "WSLg's clipboard redirection (msrdc.exe) is running: it holds the clipboard on "
           "every change and can keep the overlay's picture off it (wsl --shutdown stops it "
           "for now; guiApplications=false under [wsl2] in .wslconfig for good)");
}

constexpr std::string_view kPathCopiedText = "Capture complete. Path copied.";
constexpr std::string_view kLeftAsSetText =
    "Capture complete. Path not copied: the clipboard was left as you set it.";
constexpr std::string_view kPictureKeptText =
    "Capture complete. Path not copied: the picture kept being written to the clipboard.";

struct Stored {
  SavedScreenshot saved;
  std::uint64_t fingerprint = 0;  ///< of the picture stored
  /// The clipboard no longer holds the stored picture but something the user put
  /// there since: the path must not replace it.
  bool left_as_set = false;
};

// What the clipboard holds now compared with the picture read at counter `read_at`.
struct Latest {
  enum class Is { Same, Newer, Users } is = Is::Same;
  std::optional<ClipboardImage> picture;  ///< Newer: the picture now there
  std::uint32_t read_at = 0;              ///< Newer: the counter it was read at
};

// The user may clip again, or copy something, between the read of the picture and the
// placing of its path (a slow store gives them seconds): the path is to replace only
// the picture it stands for.
Latest look_at_latest(const CaptureContext& c, std::uint64_t fingerprint, std::uint32_t read_at) {
  for (int tries = 0;; ++tries) {
    const std::uint32_t now = c.clipboard.change_count();
    if (now == 0 || read_at == 0 || now == read_at) return {};
    // Read only once the writer is done, as the wait does.
    const std::uint32_t settled = wait_for_quiet(c.clipboard, now, c.settle, c.clock);
    ClipboardRead read = read_clipboard_image(c.clipboard);
    if (auto* image = std::get_if<ClipboardImage>(&read)) {
      if (image_fingerprint(*image) == fingerprint) return {};
      return {.is = Latest::Is::Newer, .picture = std::move(*image), .read_at = settled};
    }
    const auto* none = std::get_if<NoImage>(&read);
    const bool retry = none ? none->unreadable : std::get<Error>(read).kind == ErrorKind::Busy;
    // What cannot be read is not replaced: it may be the user's.
    if (!retry || tries >= 3) return {.is = Latest::Is::Users};
    c.clock.sleep(c.poll_interval);
  }
}

// The overlay tells nobody when the user dismisses it (Esc, a click outside); a press
// while it should be open is how the user says so: it is opened again, and the wait
// counts its time limit from there. A press within `reopen_gap` of the last opening is
// the same press twice and opens nothing.
class OverlayAgain {
 public:
  OverlayAgain(const CaptureContext& c, std::uint64_t id)
      : c_(c), id_(id), answered_(c.state.overlay_requests().count), opened_at_(c.clock.now()) {}

  bool reopened() {
    const AppState::OverlayRequests asked = c_.state.overlay_requests();
    if (asked.count == answered_) return false;
    answered_ = asked.count;
    // Judged by when the press was made, not by when the wait got to it: a look at a
    // large picture can take longer than the gap.
    if (asked.last - opened_at_ < c_.reopen_gap) {
      log_debug("snip.windows", id_, "press ignored: the overlay has only just opened");
      return false;
    }
    log_info("snip.windows", id_, "launching ms-screenclip again");
    if (auto launched = launch_screen_clip(c_.runner); !launched) {
      // The overlay that is open, if any, may still deliver; the wait goes on.
      log_error("snip.windows", id_, launched.error());
      return false;
    }
    opened_at_ = c_.clock.now();
    return true;
  }

 private:
  const CaptureContext& c_;
  std::uint64_t id_;
  std::uint64_t answered_;
  std::chrono::steady_clock::time_point opened_at_;
};

// The steps between admission and the end of a capture; an unexpected value is the
// failure text that ends it.
std::expected<Stored, std::string> capture_steps(const CaptureContext& c, std::uint64_t id) {
  // The file is read and checked now; the user detection (a wsl.exe run or two, which
  // can take seconds) runs while the overlay is open.
  auto pending = c.settings.begin_reload();
  if (!pending) return std::unexpected(pending.error());

  if (auto moved = c.state.transition(Phase::Snipping, "Open snipping and capture an area");
      !moved) {
    return std::unexpected("failed to transition to snipping: " + moved.error());
  }
  log_info("snip.start", id, "starting capture flow");
  c.window.hide();
  c.window.release_on_top();
  log_info("snip.windows", id, "launching ms-screenclip");

  // The picture already there, if any, is what the wait must not mistake for new.
  std::optional<std::uint64_t> baseline;
  const ClipboardRead before = read_clipboard_image(c.clipboard);
  if (const auto* image = std::get_if<ClipboardImage>(&before))
    baseline = image_fingerprint(*image);
  const std::uint32_t baseline_sequence = c.clipboard.change_count();

  if (auto launched = launch_screen_clip(c.runner); !launched) {
    return std::unexpected(launched.error());
  }
  // Only now: the overlay's own start does not share the processor with wsl.exe's,
  // and a capture whose overlay cannot start ends without waiting for it.
  pending->start_detection(c.tasks);
  OverlayAgain again(c, id);
  std::uint32_t read_at = 0;
  ClipboardWait waited = wait_for_new_clipboard_image(
      c.clipboard, baseline, baseline_sequence, c.time_limit, c.poll_interval, c.clock, c.settle,
      id, &read_at, [&again] { return again.reopened(); });
  if (std::holds_alternative<TimedOut>(waited)) {
    explain_a_lost_picture(c.runner, id);
    return std::unexpected(std::string(kTimeoutText));
  }
  if (auto* failure = std::get_if<Error>(&waited)) {
    return std::unexpected("clipboard error: " + failure->text);
  }
  auto settings = pending->finish();
  if (!settings) return std::unexpected(settings.error());

  if (auto moved = c.state.transition(Phase::Saving, "Saving screenshot in output directory");
      !moved) {
    return std::unexpected("failed to transition to saving: " + moved.error());
  }
  log_info("save.start", id, "writing PNG from clipboard");
  ClipboardImage picture = std::get<ClipboardImage>(std::move(waited));
  std::uint64_t fingerprint = image_fingerprint(picture);
  // A different picture that came after the one read is the one the user wants.
  if (Latest latest = look_at_latest(c, fingerprint, read_at); latest.is == Latest::Is::Newer) {
    picture = std::move(*latest.picture);
    fingerprint = image_fingerprint(picture);
    read_at = latest.read_at;
  }
  const StoreServices services{.runner = c.runner,
                               .background = c.background,
                               .environment = c.environment,
                               .operation_id = id,
                               .file_time_limit = c.file_time_limit};
  auto saved = save_screenshot(picture, *settings, services);
  if (!saved) return std::unexpected(std::move(saved.error()));
  Stored stored{.saved = std::move(*saved), .fingerprint = fingerprint};
  // A store can take seconds; what the user did meanwhile wins. A newer picture is
  // stored in place of the first, whose path nobody has been given yet, so that one
  // capture leaves one file; a few rounds at most.
  for (int round = 0; round < 3; ++round) {
    Latest latest = look_at_latest(c, stored.fingerprint, read_at);
    if (latest.is == Latest::Is::Same) break;
    if (latest.is == Latest::Is::Users) {
      stored.left_as_set = true;
      break;
    }
    auto newer = save_screenshot(*latest.picture, *settings, services);
    if (!newer) {
      // The first file stays; the newer picture stays on the clipboard, untouched.
      log_error("save.newer", id, "newer picture not stored: " + newer.error());
      stored.left_as_set = true;
      break;
    }
    if (auto removed = c.files.remove_file(stored.saved.file_path); removed) {
      log_debug("save.superseded", id,
                "removed " + stored.saved.reported_path + ": a newer picture came before its path");
    } else {
      log_error("save.superseded", id,
                "could not remove " + stored.saved.reported_path + ": " + removed.error());
    }
    stored.saved = std::move(*newer);
    stored.fingerprint = image_fingerprint(*latest.picture);
    read_at = latest.read_at;
  }
  return stored;
}

}  // namespace

std::string CaptureOutcome::to_json() const {
  nlohmann::ordered_json json;
  json["ok"] = ok;
  json["operation_id"] = operation_id ? nlohmann::ordered_json(*operation_id) : nullptr;
  json["saved_path"] = saved_path ? nlohmann::ordered_json(*saved_path) : nullptr;
  json["error"] = error ? nlohmann::ordered_json(*error) : nullptr;
  // Paths and system texts may hold bytes that are not UTF-8; never let that throw.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

CaptureOutcome run_capture(const CaptureContext& c) {
  if (c.state.snapshot().phase == Phase::Error) (void)c.state.transition(Phase::Idle, "Ready");

  auto admitted = c.state.begin_capture();
  if (!admitted) {
    // The running capture keeps its card and its status: raising the HUD only to hide
    // it again would flash it over the overlay. A press while the overlay should be
    // open asks for it again (see OverlayAgain).
    (void)c.state.ask_for_overlay_again(c.clock.now());
    return {.ok = false, .error = admitted.error()};
  }
  c.window.raise();
  const std::uint64_t id = *admitted;
  log_info("state.transition", id, "capture operation started");

  auto stored = capture_steps(c, id);
  if (!stored) {
    c.state.end_capture();
    log_error("pipeline.error", id, stored.error());
    (void)c.state.fail_capture(stored.error());
    c.window.show();
    return {.ok = false, .operation_id = id, .error = stored.error()};
  }

  const SavedScreenshot& saved = stored->saved;
  log_info("save.done", id, "saved file " + saved.reported_path);
  log_info("save.path", id, "saved host path " + saved.file_path);
  std::optional<PlacedPath> placed;
  if (stored->left_as_set) {
    log_info("clipboard.left", id, "clipboard left as the user set it; path not copied");
  } else {
    copy_text_to_clipboard(c.clipboard, saved.reported_path);
    placed =
        PlacedPath{.fingerprint = stored->fingerprint, .placed_at = c.clipboard.change_count()};
  }
  (void)c.state.complete_capture(
      saved.reported_path, std::string(stored->left_as_set ? kLeftAsSetText : kPathCopiedText));
  log_info("save.complete", id, "capture saved successfully");
  c.state.end_capture();
  return {.ok = true,
          .operation_id = id,
          .saved_path = saved.reported_path,
          .stored_file = saved.file_path,
          .placed = placed};
}

namespace {

std::string_view guard_end_text(GuardEnd end) {
  switch (end) {
    case GuardEnd::TimeUp:
      return "its time is up";
    case GuardEnd::UsersText:
      return "the clipboard holds something else now";
    case GuardEnd::UsersPicture:
      return "the clipboard holds another picture";
    case GuardEnd::Failure:
      return "the clipboard failed";
    case GuardEnd::RestoreLimit:
      return "the path was put back as often as it will be";
    case GuardEnd::Cancelled:
      return "another capture began";
    case GuardEnd::RestoredAfterWrites:
      return "the path was put back once the picture's writes stopped";
    case GuardEnd::PictureKept:
      return "the picture is still being written";
  }
  return "";
}

}  // namespace

GuardResult guard_capture_path(const CaptureContext& c, const CaptureOutcome& outcome) {
  if (!outcome.ok || !outcome.saved_path || !outcome.placed) return {};
  AppState& state = c.state;
  const GuardResult result =
      guard_placed_path(c.clipboard,
                        {.path = *outcome.saved_path,
                         .fingerprint = outcome.placed->fingerprint,
                         .placed_at = outcome.placed->placed_at,
                         .span = c.guard_span,
                         .settle = c.settle,
                         .poll_interval = c.poll_interval,
                         .operation_id = outcome.operation_id,
                         // A capture that has begun since owns what lands on the clipboard now.
                         .cancelled = [&state] { return state.snapshot().phase != Phase::Idle; }},
                        c.clock);
  log_debug("clipboard.guard", outcome.operation_id,
            "path guard ended: " + std::string(guard_end_text(result.end)));
  if (result.end == GuardEnd::PictureKept) {
    // The card must not say the path is on the clipboard when it is not; unless a
    // newer capture owns the card by now.
    log_info("clipboard.guard", outcome.operation_id,
             "path not on the clipboard: the picture kept being written to it");
    const StatusSnapshot now = state.snapshot();
    if (now.phase == Phase::Idle && now.last_saved_path == outcome.saved_path &&
        now.message == kPathCopiedText) {
      (void)state.complete_capture(*outcome.saved_path, std::string(kPictureKeptText));
    }
  }
  return result;
}

}  // namespace tovik
