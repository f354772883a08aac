// The application handle that every handler works with: the four shared records,
// the services, the event-loop lane, and the HUD window operations.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/background_work.h"
#include "base/ordered_lane.h"
#include "base/services.h"
#include "base/task_pool.h"
#include "capture/capture.h"
#include "capture/stale_temporaries.h"
#include "capture/status.h"
#include "page/page_files.h"
#include "settings/settings_file.h"

namespace tovik {

/// Exit code when the window cannot be created or the setup hook fails.
inline constexpr int kExitStartFailed = 1;

/// The platform services the application works with; all outlive the App.
struct AppServices {
  Shell& shell;
  HotkeyService& hotkey;
  TrayService& tray;
  ClipboardService& clipboard;
  ProcessRunner& runner;
  FileSystem& files;
  const Environment& environment;
  Executor& tasks;
  /// The file work that may be given up on (stores); in the program it also owns
  /// `tasks` (see run_application).
  BackgroundWork& background;
  WaitClock& clock;
  /// The page files and the window icon, which the tray shows too.
  const EmbeddedFiles& embedded;
};

/// The application handle: what every handler reaches the shared records and the
/// services through. `AppState` and `SettingsState` exist once the setup hook has
/// registered them; the two flags are lock-free hints (no ordering is published
/// through them).
class App {
 public:
  explicit App(AppServices services);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppServices& services() const { return services_; }

  /// Null until the setup hook has registered the record.
  AppState* state() const { return state_.get(); }
  SettingsState* settings() const { return settings_.get(); }
  void register_state(std::unique_ptr<AppState> state) { state_ = std::move(state); }
  void register_settings(std::unique_ptr<SettingsState> settings) {
    settings_ = std::move(settings);
  }

  /// TrayState: the tray icon exists and works. Set once, never reset.
  std::atomic<bool> tray_state{false};
  /// WindowVisible: the program's own belief that the HUD is shown.
  std::atomic<bool> window_visible{false};

  /// The shell creates the HUD window before the loop runs, and only a close
  /// request that this program lets through destroys it.
  bool window_exists() const { return window_exists_.load(std::memory_order_relaxed); }
  void mark_window_closed() { window_exists_.store(false, std::memory_order_relaxed); }

  /// Runs an event-loop handler (page command, close request, tray event, hotkey
  /// press, show request) in its turn: after the start-up has finished, the handlers
  /// before it and the steps they handed off. Event-loop thread only.
  void in_order(std::function<void()> handler) { lane_.in_order(std::move(handler)); }
  /// Runs `step` on a worker (it may wait on a child process), then `then` with its
  /// result on the event loop; handlers that arrive meanwhile wait for it.
  /// Event-loop thread only.
  template <typename Result>
  void hand_off(std::function<Result()> step, std::function<void(Result)> then) {
    lane_.hand_off<Result>(std::move(step), std::move(then));
  }
  /// A handed-off step has not come back yet, or handlers wait for their turn.
  bool handlers_held() const { return lane_.busy(); }

  /// The start-up is the one thing every handler waits for: from the App's making
  /// until this call, nothing runs in the lane, so no handler meets a record that is
  /// not registered yet. The handlers that waited then run in the order they came.
  /// Event-loop thread only.
  void finish_start() { lane_.release(); }
  /// The start-up has finished. Event-loop thread only.
  bool started() const { return !lane_.held(); }
  /// Why the start-up failed, once it has; the loop is then told to end. The lane
  /// stays held: what waited for the start-up never runs and goes with the App.
  const std::optional<std::string>& start_error() const { return start_error_; }
  void fail_start(std::string error);

  /// What a capture of this application works with.
  CaptureContext capture_context();
  /// Starts `run_capture` as a background task and returns at once; `done`, if
  /// given, receives the outcome on the worker thread. After a picture has been
  /// stored (its path is on the clipboard and answered), a later task sweeps stale
  /// temporaries from its folder, the first time in this run that folder is written.
  /// The worker then guards the placed path for a while (`guard_capture_path`).
  void start_capture(std::function<void(const CaptureOutcome&)> done = {});

 private:
  class Window final : public CaptureWindow {
   public:
    explicit Window(App& app) : app_(app) {}
    void raise() override;
    void hide() override;
    void release_on_top() override;
    void show() override;

   private:
    App& app_;
  };

  AppServices services_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<SettingsState> settings_;
  std::atomic<bool> window_exists_{true};
  Window window_{*this};
  std::optional<std::string> start_error_;
  TemporarySweeper sweeper_{services_.files};
  // Last: continuations that come back after the App is gone find the lane gone.
  OrderedLane lane_;
};

/// Shown, restored, focused; WindowVisible true.
void show_main_window(App& app);
/// Hidden; WindowVisible false.
void hide_main_window(App& app);
/// Always on top, shown, restored; WindowVisible true.
void raise_main_window(App& app);
/// Always-on-top off; WindowVisible unchanged.
void release_main_window_on_top(App& app);
/// Hides the window when WindowVisible holds, shows it otherwise.
void toggle_main_window(App& app);

}  // namespace tovik
