// The desktop shell on Linux: a GTK 3 window holding a WebKitGTK view of the HUD
// page, WebKit's half of the page bridge, and the GTK main loop as the program's
// event loop. What the page is, and what it may do, comes from the description.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/services.h"
#include "core/page/page_shell.h"
#include "core/page/shell_description.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tovik::gtk {

/// The command that opens a file with the desktop's default application.
ProcessSpec open_path_command(const std::string& path);

/// The page shell in WebKitGTK; besides the Shell, what tests of the page need.
class GtkShell final : public PageShell {
 public:
  /// Creates the window and starts loading the page; needs init_gtk().
  static std::expected<std::unique_ptr<GtkShell>, std::string> create(ShellDescription description,
                                                                      ProcessRunner& runner);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  /// Runs the body of an async JavaScript function in the page (GTK thread); `done`
  /// receives its value as JSON text ("null" for undefined) or the script's error.
  void run_page_script(const std::string& body,
                       std::function<void(std::expected<std::string, std::string>)> done);
  /// True once the page has loaded, or has called the bridge.
  bool page_ready() const;
  /// The window and its web view; null after the window was closed.
  GtkWindow* window() const;
  WebKitWebView* web_view() const;
  /// What the plain card shows once the page was given up (its lines as shown);
  /// nothing while the page is there.
  std::optional<std::string> fallback_text() const;

  struct Impl;

 private:
  explicit GtkShell(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tovik::gtk
