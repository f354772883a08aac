// The desktop shell on Windows: the HUD window "main" holding the page in WebView2,
// or the native status card when no web view can be had, and the program's event
// loop. What the page is, and what it may do, comes from the description.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/base/services.h"
#include "core/page/page_shell.h"
#include "core/page/shell_description.h"
#include "platform/win32/event_loop.h"

namespace tovik::win32 {

/// Whether the shell tries WebView2 at all; without it the native card is the HUD.
enum class PageHost { WebView2, NativeCardOnly };

/// The page shell in WebView2, with the native status card standing in for the page
/// when there is no web view.
class Win32Shell final : public PageShell {
 public:
  /// Creates the window (shown and focused when the description says so) and starts
  /// creating the web view; on the loop's thread.
  static std::expected<std::unique_ptr<Win32Shell>, std::string> create(
      ShellDescription description, EventLoop& loop, ProcessRunner& runner,
      PageHost host = PageHost::WebView2);
  ~Win32Shell() override;
  Win32Shell(const Win32Shell&) = delete;
  Win32Shell& operator=(const Win32Shell&) = delete;

  /// The HUD window; null once it was closed.
  HWND window() const;

  struct Impl;

 private:
  explicit Win32Shell(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tovik::win32
