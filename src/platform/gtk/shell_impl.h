// The state shared by the shell's window, page server and bridge; GTK thread only,
// except for the two atomics.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_shell.h"

namespace tovik {

class PageReply;

struct GtkShell::Impl : std::enable_shared_from_this<GtkShell::Impl> {
  Impl(GtkShellConfig config, ProcessRunner& runner) : config(std::move(config)), runner(runner) {}
  ~Impl();

  struct QueuedCommand {
    std::string name;
    std::string args_json;
    std::shared_ptr<PageReply> reply;
  };

  GtkShellConfig config;
  ProcessRunner& runner;

  GtkWidget* window = nullptr;  // null once the window is destroyed
  WebKitWebView* view = nullptr;
  gtk::GObjectPtr<WebKitWebContext> context;
  gtk::GObjectPtr<WebKitUserContentManager> content;
  std::atomic<bool> window_alive{false};
  std::atomic<bool> page_ready{false};

  CommandHandler command_handler;
  std::function<CloseAction()> close_handler;

  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool setup_done = false;
  std::optional<std::string> setup_error;
  std::vector<QueuedCommand> queued;  // arrived before the setup hook finished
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
void deliver_command(GtkShell::Impl& impl, GtkShell::Impl::QueuedCommand command);
void deliver_event(GtkShell::Impl& impl, const std::string& event, const std::string& payload);

}  // namespace tovik
