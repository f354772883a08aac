// The state shared by the shell's window, page server and bridge; GTK thread only,
// except for the two atomics.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/page_bridge.h"
#include "gobject_ptr.h"
#include "gtk_shell.h"

namespace tovik::gtk {

struct GtkShell::Impl : std::enable_shared_from_this<GtkShell::Impl> {
  Impl(ShellDescription description, ProcessRunner& runner)
      : description(std::move(description)), runner(runner), bridge(this->description) {}
  ~Impl();

  ShellDescription description;
  ProcessRunner& runner;
  PageBridge bridge;

  GtkWidget* window = nullptr;  // null once the window is destroyed
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitUserContentManager> content;
  std::atomic<bool> window_alive{false};
  std::atomic<bool> page_ready{false};

  std::function<CloseAction()> close_handler;

  GMainLoop* loop = nullptr;
  int exit_code = 0;
  std::optional<std::string> setup_error;
};

inline constexpr char kNoWindow[] = "the main window no longer exists";

// shell_window.cc
std::expected<void, std::string> build_window(GtkShell::Impl& impl);
void end_loop(GtkShell::Impl& impl, int exit_code);

// page_server.cc
void register_page_scheme(GtkShell::Impl& impl);
std::string page_url(const GtkShell::Impl& impl);

// page_bridge.cc
void attach_bridge(GtkShell::Impl& impl);
/// Runs a script in the page and drops its result.
void run_script(GtkShell::Impl& impl, const std::string& script);

}  // namespace tovik::gtk
