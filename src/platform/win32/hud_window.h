// The HUD window "main": a top-level window without frame or title bar that keeps
// the system's shadow, sized in logical pixels for the monitor's DPI, left out of the
// taskbar, never resized by the user. Whatever fills it (the web view, or the native
// status card) hooks its messages.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/services.h"
#include "core/page/shell_description.h"
#include "platform/win32/handles.h"

namespace tovik::win32 {

class HudWindow {
 public:
  struct Handlers {
    /// WM_CLOSE: Close destroys the window, KeepOpen leaves it as it is.
    std::function<CloseAction()> on_close;
    /// WM_DESTROY: the window is going, it and its child windows still exist.
    std::function<void()> on_destroying;
    /// The window is gone (destroyed by a close, or with the program).
    std::function<void()> on_destroyed;
    /// The client area has a new size or DPI.
    std::function<void()> on_layout;
    /// The window moved (the web view wants to know).
    std::function<void()> on_moved;
    /// Any other message, first; a value ends its handling there.
    std::function<std::optional<LRESULT>(UINT, WPARAM, LPARAM)> on_message;
  };

  /// Creates the window, centred on the monitor that has the pointer, shown and
  /// focused when the description says so; a change of monitors that leaves it off
  /// them brings it back. Call on the event-loop thread. Errors: the system's text.
  static std::expected<std::unique_ptr<HudWindow>, std::string> create(
      const ShellDescription& description, Handlers handlers);
  ~HudWindow();
  HudWindow(const HudWindow&) = delete;
  HudWindow& operator=(const HudWindow&) = delete;

  /// Null once the window is destroyed.
  HWND handle() const { return window_.get(); }
  /// The monitor's DPI over 96.
  double scale() const;
  /// Logical pixels to this monitor's physical ones.
  int px(double logical) const;

  void show();
  void hide();
  void unminimize();
  void focus();
  void set_always_on_top(bool on);
  /// Fails with the system's text when the taskbar could not be told.
  std::expected<void, std::string> set_skip_taskbar(bool skip);
  /// The system's move loop from the pointer's position, as a press on a title bar
  /// starts it; returns when the button is released. Nothing while the primary button
  /// is up (the press is over): the loop would wait for a release that never comes.
  void start_drag();

 private:
  HudWindow(const ShellDescription& description, Handlers handlers);
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void fit_to_dpi(const RECT* suggested);
  /// Centred on the work area of the monitor with the pointer.
  void place();
  /// Back on a monitor when a change of monitors or taskbars left it off them.
  void keep_on_screen();
  SIZE logical_size() const;

  WindowDescription description_;
  Handlers handlers_;
  UniqueWindow window_;
  UniqueIcon icon_;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
};

}  // namespace tovik::win32
