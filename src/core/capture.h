// One capture, from the trigger to the stored path on the clipboard.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "clipboard_watch.h"
#include "services.h"
#include "settings_file.h"
#include "status.h"

namespace tovik {

struct CaptureOutcome {
  bool ok = false;
  std::optional<std::uint64_t> operation_id;  ///< absent when the capture was not admitted
  std::optional<std::string> saved_path;
  /// The file written, as the file system is given it (the Windows form in WSL
  /// mode); not part of the page's answer.
  std::optional<std::string> stored_file;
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
  const Environment& environment;
  CaptureWindow& window;
  WaitClock& clock;
  std::chrono::milliseconds time_limit = std::chrono::seconds(30);
  std::chrono::milliseconds poll_interval = std::chrono::milliseconds(120);
  /// How long the store's file work may take (see store.h).
  std::chrono::milliseconds file_time_limit = std::chrono::seconds(30);
};

/// Runs one capture on the calling thread (a worker, never the event loop), blocking
/// it until the capture ends. Failures are reported in the outcome and the status.
CaptureOutcome run_capture(const CaptureContext& context);

}  // namespace tovik
