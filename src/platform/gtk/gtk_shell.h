// The desktop shell on Linux: a GTK 3 window holding a WebKitGTK view of the HUD
// page, WebKit's half of the page bridge, and the GTK main loop as the program's
// event loop. What the page is, and what it may do, comes from the description.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/services.h"
#include "core/shell_description.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tovik::gtk {

/// The command that opens a file with the desktop's default application.
ProcessSpec open_path_command(const std::string& path);

/// Everything but `post`, `quit`, `publish`, the window requests and `open_path`
/// belongs on the GTK thread. Window requests made from other threads are posted to
/// the loop and reported as handed over.
class GtkShell final : public Shell {
 public:
  /// Creates the window and starts loading the page; needs init_gtk().
  static std::expected<std::unique_ptr<GtkShell>, std::string> create(ShellDescription description,
                                                                      ProcessRunner& runner);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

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

  /// Runs the body of an async JavaScript function in the page (GTK thread); `done`
  /// receives its value as JSON text ("null" for undefined) or the script's error.
  void run_page_script(const std::string& body,
                       std::function<void(std::expected<std::string, std::string>)> done);
  /// True once the page has loaded, or has called the bridge.
  bool page_ready() const;
  /// The window and its web view; null after the window was closed.
  GtkWindow* window() const;
  WebKitWebView* web_view() const;

  struct Impl;

 private:
  explicit GtkShell(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tovik::gtk
