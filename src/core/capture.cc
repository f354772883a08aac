#include "capture.h"

#include <nlohmann/json.hpp>

#include "logging.h"
#include "store.h"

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

struct Stored {
  SavedScreenshot saved;
  std::uint64_t fingerprint = 0;  ///< of the picture stored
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
  pending->start_detection();
  ClipboardWait waited =
      wait_for_new_clipboard_image(c.clipboard, baseline, baseline_sequence, c.time_limit,
                                   c.poll_interval, c.clock, c.settle, id);
  if (std::holds_alternative<TimedOut>(waited)) {
    explain_a_lost_picture(c.runner, id);
    return std::unexpected(std::string(kTimeoutText));
  }
  if (auto* failure = std::get_if<ClipboardFailure>(&waited)) {
    return std::unexpected("clipboard error: " + failure->text);
  }
  auto settings = pending->finish();
  if (!settings) return std::unexpected(settings.error());

  if (auto moved = c.state.transition(Phase::Saving, "Saving screenshot in output directory");
      !moved) {
    return std::unexpected("failed to transition to saving: " + moved.error());
  }
  log_info("save.start", id, "writing PNG from clipboard");
  const auto& picture = std::get<ClipboardImage>(waited);
  const std::uint64_t fingerprint = image_fingerprint(picture);
  auto saved = save_screenshot(picture, *settings,
                               {.runner = c.runner,
                                .files = c.files,
                                .environment = c.environment,
                                .operation_id = id,
                                .file_time_limit = c.file_time_limit});
  if (!saved) return std::unexpected(std::move(saved.error()));
  return Stored{.saved = std::move(*saved), .fingerprint = fingerprint};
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
  c.window.raise();
  if (c.state.snapshot().phase == Phase::Error) (void)c.state.transition(Phase::Idle, "Ready");

  auto admitted = c.state.begin_capture();
  if (!admitted) {
    c.window.hide();
    c.window.release_on_top();
    return {.ok = false, .error = admitted.error()};
  }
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
  copy_text_to_clipboard(c.clipboard, saved.reported_path);
  const PlacedPath placed{.fingerprint = stored->fingerprint,
                          .placed_at = c.clipboard.change_count()};
  (void)c.state.complete_capture(saved.reported_path, "Capture complete. Path copied.");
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
  return result;
}

}  // namespace tovik
