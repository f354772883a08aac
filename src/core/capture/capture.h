// One capture, from the trigger to the stored path on the clipboard.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/background_work.h"
#include "base/services.h"
#include "capture/clipboard_watch.h"
#include "capture/status.h"
#include "settings/settings_file.h"

namespace tovik {

/// The path a capture placed, and what the guard that keeps it needs to know.
struct PlacedPath {
  std::uint64_t fingerprint = 0;  ///< of the picture that was stored
  std::uint32_t placed_at = 0;    ///< the clipboard's change counter just after placing
  bool operator==(const PlacedPath&) const = default;
};

struct CaptureOutcome {
  bool ok = false;
  std::optional<std::uint64_t> operation_id;  ///< absent when the capture was not admitted
  std::optional<std::string> saved_path;
  /// The file written, as the file system is given it (the Windows form in WSL
  /// mode); not part of the page's answer.
  std::optional<std::string> stored_file;
  /// Set when the path was placed on the clipboard; not part of the page's answer.
  std::optional<PlacedPath> placed;
  std::optional<std::string> error;

  /// {"ok":..,"operation_id":..,"saved_path":..,"error":..} with null for absent values.
  std::string to_json() const;
  bool operator==(const CaptureOutcome&) const = default;
};

/// The HUD window requests a capture makes. Each hands its request to the event loop
/// and returns at once; none reports failure.
class CaptureWindow {
 public:
  virtual ~CaptureWindow() = default;
  virtual void raise() = 0;  ///< always on top, shown, restored
  virtual void hide() = 0;
  virtual void release_on_top() = 0;  ///< always-on-top off
  virtual void show() = 0;            ///< shown, restored, focused
};

/// What a capture works with. Everything is owned elsewhere and outlives the capture.
struct CaptureContext {
  AppState& state;
  SettingsState& settings;
  ClipboardService& clipboard;
  ProcessRunner& runner;
  FileSystem& files;
  /// Where the store's file work runs (with its files: the ones above, in the program).
  BackgroundWork& background;
  /// Where the settings' user detection runs while the overlay is open.
  Executor& tasks;
  const Environment& environment;
  CaptureWindow& window;
  WaitClock& clock;
  std::chrono::milliseconds time_limit = std::chrono::seconds(30);
  std::chrono::milliseconds poll_interval = std::chrono::milliseconds(120);
  /// How long the store's file work may take (see store.h).
  std::chrono::milliseconds file_time_limit = std::chrono::seconds(30);
  SettleRule settle;
  /// How long the placed path is kept against a late write of its picture.
  std::chrono::milliseconds guard_span = std::chrono::seconds(2);
  /// A trigger this soon after the overlay was opened is the same press twice (a
  /// double press, a key that bounced): it does not open the overlay again.
  std::chrono::milliseconds reopen_gap = std::chrono::seconds(1);
};

/// Runs one capture on the calling thread (a worker, never the event loop), blocking
/// it until the capture ends. Failures are reported in the outcome and the status.
CaptureOutcome run_capture(const CaptureContext& context);

/// After a capture that placed its path (and after its outcome has been answered):
/// keeps the path on the clipboard against a late write of the stored picture for
/// `guard_span`, on the calling thread. Ends early when the user puts something
/// else there or another capture begins. Does nothing for any other outcome.
GuardResult guard_capture_path(const CaptureContext& context, const CaptureOutcome& outcome);

}  // namespace tovik
