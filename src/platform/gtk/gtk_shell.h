// The desktop shell on Linux: a GTK 3 window holding a WebKitGTK view of the HUD
// page, the page bridge, and the GTK main loop as the program's event loop.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/web_assets.h"
#include "core/services.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tovik {

/// Where the shell's page comes from, and what the page may do.
struct ShellPage {
  /// Answers a request path on the page origin (still percent-encoded).
  std::function<WebAsset(std::string_view request_path)> serve;
  /// The Content-Security-Policy header of an HTML response, given a fresh nonce.
  std::function<std::string(const WebAsset& asset, std::string_view nonce)> policy;
  /// Whether the page may call this shell operation ("app.version", "event.listen").
  std::function<bool(std::string_view operation)> may_call;
};

struct GtkShellConfig {
  WindowDescription window{};
  std::string product_name;
  std::string version;
  RgbaImage icon;  ///< the window icon; width 0 for none
  ShellPage page;
  std::string start_path = "/";  ///< loaded as kPageOrigin + start_path
  bool developer_tools = false;
};

/// The product's window, identity, embedded page, content policy and permissions;
/// `files` must outlive the shell. Developer tools are on only in debug builds
/// started with TOVIK_DEVTOOLS set.
GtkShellConfig product_shell_config(const EmbeddedFiles& files);

/// The command that opens a file with the desktop's default application.
ProcessSpec open_path_command(const std::string& path);

/// Everything but `post`, `quit`, `publish`, the window requests and `open_path`
/// belongs on the GTK thread. Window requests made from other threads are posted to
/// the loop and reported as handed over.
class GtkShell final : public Shell {
 public:
  /// Creates the window and starts loading the page; needs gtk::init_gtk().
  static std::expected<std::unique_ptr<GtkShell>, std::string> create(GtkShellConfig config,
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

}  // namespace tovik
