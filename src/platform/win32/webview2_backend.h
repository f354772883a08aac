// The WebView2 backend of the page shell: the loader DLL from the program's own
// folder, the environment with its user data under %LOCALAPPDATA%\com.orvanstead.tovik\,
// the browser's own keys, menus, zoom and status bar off, and WebView2's events
// translated into the page shell's entry points (the page's requests on the virtual
// host, navigations, postMessage messages, loads); the rules are the core's. New
// windows are never opened. Creation is asynchronous; any failure on the way is
// reported once, and the host does nothing more.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/page/page_shell.h"
#include "platform/win32/event_loop.h"

namespace tovik::win32 {

class WebViewHost {
 public:
  struct Handlers {
    /// The page's first load has completed: the web view shows it from now on.
    std::function<void()> on_ready;
    /// No web view, or no page in it any more: the line the native card shows, e.g.
    /// "HUD page unavailable: Microsoft Edge WebView2 Runtime not found (0x80070002)".
    std::function<void(const std::string& notice)> on_unavailable;
  };

  /// Starts creating the web view in `parent`; every handler runs on the loop thread,
  /// possibly before this returns. The web view's requests, navigations, messages and
  /// loads go to `backend`'s entry points; `backend` must outlive the host.
  static std::shared_ptr<WebViewHost> start(HWND parent, EventLoop& loop, PageBackend& backend,
                                            Handlers handlers);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  bool ready() const;
  /// Hands a JSON message to the page (PostWebMessageAsJson). Loop thread only.
  std::expected<void, std::string> post_json(const std::string& json);
  /// The parent's client area changed, or the parent moved.
  void fit();
  void moved();
  void focus();
  /// The parent was shown, hidden, minimised or restored.
  void sync_visibility();
  /// Puts the loaded, invisible page to sleep; `done(asleep)` runs later on the loop
  /// thread when it Started. Unsupported on a runtime without the means; Refused
  /// without a page, or when the runtime turns the call down.
  SleepStart sleep(std::function<void(bool asleep)> done);
  /// Wakes a sleeping page; nothing when it is awake.
  void wake();
  /// Loads the page again: its renderer ended.
  void reload();
  /// Gives the page up: the card takes over with `notice`, and the host does nothing more.
  void give_up(const std::string& notice);
  /// Closes the controller (call while the parent window still exists); the host does
  /// nothing more afterwards.
  void close();

  struct State;

 private:
  explicit WebViewHost(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

/// The folder WebView2 keeps its profile in: %LOCALAPPDATA%\com.orvanstead.tovik\WebView2
/// (per user and machine, never beside the program). Error: the system's code.
std::expected<std::wstring, HRESULT> webview_data_folder();

}  // namespace tovik::win32
