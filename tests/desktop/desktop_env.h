// Helpers for tests that need the real desktop: an X server (the `run` wrapper
// starts Xvfb), a window manager and, for some tests, a notification area.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tovik::testing {

using namespace std::chrono_literals;

/// A child process that is stopped (SIGTERM) and reaped when the owner goes.
class Child {
 public:
  explicit Child(std::vector<std::string> argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

/// Runs a shell command while the GTK main loop keeps turning (so that this process
/// can answer the X requests the command makes), and returns its standard output.
std::string run_command(const std::string& command, std::chrono::milliseconds timeout = 10s);

/// Turns the main loop until `done()` or the timeout.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s);
/// Turns the main loop for a while.
void pump_for(std::chrono::milliseconds time);

/// Whether something owns the selection with this name (e.g. "_NET_SYSTEM_TRAY_S0").
bool selection_owned(const std::string& name);

/// The X window of a realized widget.
unsigned long x11_window_of(void* widget);

/// Makes nobody the owner of the clipboard (any client may clear a selection).
void clear_clipboard();

/// Another X client that owns the clipboard and never answers a request.
class StuckClipboardOwner {
 public:
  StuckClipboardOwner();
  ~StuckClipboardOwner();

 private:
  void* display_;
};

/// Another X client that grabs Alt+S on the root window (without lock keys).
class ForeignAltSGrab {
 public:
  ForeignAltSGrab();
  ~ForeignAltSGrab();
  /// Whether the X server granted the grab.
  bool held() const { return held_; }

 private:
  void* display_;
  bool held_ = false;
};

/// A notification area (trayer) for the life of the object.
class NotificationArea {
 public:
  NotificationArea();
  ~NotificationArea();
  bool running() const { return running_; }

 private:
  Child trayer_;
  bool running_ = false;
};

/// Starts the window manager once for the whole test run.
void start_window_manager();

}  // namespace tovik::testing
