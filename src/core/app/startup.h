// Starting the application: the setup hook, close handling, the application
// description, and the entry routine that starts it all.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "base/services.h"
#include "page/shell_description.h"

namespace tovik {

/// The setup hook, on the event-loop thread: registers AppState, then loads the
/// settings file on a worker (detection runs wsl.exe) while the loop goes on; the
/// rest of the start-up (records, hotkey, skip-taskbar, tray, show) follows on the
/// loop and ends with `App::finish_start`: until then every event waits in the App's
/// lane. A settings failure stops the start-up before any hotkey or tray icon exists:
/// it becomes `App::start_error` and ends the loop with `kExitStartFailed`. Returns at
/// once.
std::expected<void, std::string> setup_application(App& app);

/// A close request on the HUD: hidden to the tray, or let through without a tray.
/// Before the start-up has finished it keeps the window open and waits in the App's
/// lane like every other event; decided in its turn, a close let through then ends
/// the loop with 0. After a failed start-up it is never decided.
CloseAction handle_close_request(App& app);

/// Whether the embedded page and the window description can be served: the static
/// application description that the shell is built from.
std::expected<void, std::string> check_application_description(const EmbeddedFiles& embedded);

/// Stack size of the thread that builds the application description. Building it
/// needs far less; the thread of its own gives the build the same stack on every
/// desktop whatever the main thread got, so a layer's small main stack can never
/// make the start-up fail in one build only.
inline constexpr std::size_t kDescriptionStackBytes = std::size_t{8} * 1024 * 1024;

/// What the entry routine needs from the platform layer.
struct DesktopPlatform {
  HotkeyService& hotkey;
  TrayService& tray;
  ClipboardService& clipboard;
  ProcessRunner& runner;
  FileSystem& files;
  const Environment& environment;
  /// The page files and the window icon the build packed; they outlive everything.
  const EmbeddedFiles& embedded;
  /// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it.
  /// Error: the system's reason why the thread could not be created.
  std::function<std::expected<void, std::string>(std::size_t stack_bytes,
                                                 std::function<void()> work)>
      run_on_thread;
  /// Creates the HUD window and its web content from the application description.
  std::function<std::expected<std::unique_ptr<Shell>, std::string>(ShellDescription)> create_shell;
  /// Ends the process at once with the code. Called when the event loop has ended,
  /// before anything is torn down, so a capture still waiting on a worker cannot
  /// hold the process, nor can file work stuck on a share. Absent: `run_application`
  /// tears down and returns once all background work has ended, given up on or not.
  std::function<void(int exit_code)> end_process;
  std::size_t worker_threads = 3;
  /// Gives the memory that freed buffers leave with the allocator back to the system;
  /// called on a worker once the background work has rested a while after a capture
  /// (a 4K picture's buffers are some 100 MB, which a tray program should not hold for
  /// hours). Absent: the allocator keeps what it keeps.
  std::function<void()> give_back_memory = nullptr;
  /// Where the layer's webview serves the page from (see ShellDescription).
  ShellOrigins page_origins = custom_scheme_origins();
  /// Where the fatal start-up messages go.
  std::function<void(const std::string& line)> fatal = nullptr;
  /// Shows the user why the start-up stopped at the settings file (`reason` is the
  /// settings error) and returns once the user has read it; the process then ends
  /// with `kExitStartFailed`. A program started from the desktop has no console, so
  /// the line on standard error alone would reach nobody.
  std::function<void(const std::string& reason)> show_start_failure = nullptr;
  /// Given what the program does when another start of it asks this one to come
  /// forward (the HUD is shown, after the start-up if it is still running); the
  /// platform calls that on the event-loop thread. Absent: nobody can ask.
  std::function<void(std::function<void()> show_hud)> listen_for_show_requests = nullptr;
};

/// Exit code when the application description cannot be built: apart from the other
/// start-up failures (1), so a packaging fault (a damaged embedded page) is told from
/// a configuration fault by the exit code alone.
inline constexpr int kExitDescriptionFailed = 101;

/// The entry routine: logging, the application description (window, page, policy,
/// icons) built on its own thread, the shell and its handlers, the event loop.
/// Returns the process exit code.
int run_application(const DesktopPlatform& platform);

}  // namespace tovik
