// The desktop shell on Windows: the HUD window "main" holding the page in WebView2,
// or the native status card when no web view can be had, and the program's event
// loop. What the page is, and what it may do, comes from the description.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/services.h"
#include "core/shell_description.h"
#include "platform/win32/event_loop.h"

namespace tovik::win32 {

/// Whether the shell tries WebView2 at all; without it the native card is the HUD.
enum class PageHost { WebView2, NativeCardOnly };

/// Everything but `post`, `quit`, `publish` and the window requests belongs on the
/// loop thread. Window requests from other threads are posted to the loop and
/// reported as handed over.
class Win32Shell final : public Shell {
 public:
  /// Creates the window (shown and focused when the description says so) and starts
  /// creating the web view; on the loop's thread.
  static std::expected<std::unique_ptr<Win32Shell>, std::string> create(
      ShellDescription description, EventLoop& loop, ProcessRunner& runner,
      PageHost host = PageHost::WebView2);
  ~Win32Shell() override;
  Win32Shell(const Win32Shell&) = delete;
  Win32Shell& operator=(const Win32Shell&) = delete;

  void post(std::function<void()> work) override;
  void quit(int exit_code) override;
  void set_command_handler(CommandHandler handler) override;
  void set_close_handler(std::function<CloseAction()> handler) override;
  std::expected<int, std::string> run(
      std::function<std::expected<void, std::string>()> setup) override;

  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> set_always_on_top(bool on) override;
  std::expected<void, std::string> set_skip_taskbar(bool skip) override;
  std::expected<void, std::string> start_drag() override;

  std::expected<void, std::string> publish(const std::string& event,
                                           const std::string& json_payload) override;
  std::string version() const override;
  std::expected<void, std::string> open_path(const std::string& path) override;

  /// The HUD window; null once it was closed.
  HWND window() const;

  struct Impl;

 private:
  explicit Win32Shell(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tovik::win32
