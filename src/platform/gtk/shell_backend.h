// The WebKitGTK backend of the page shell, shared by its window, page server and
// bridge; GTK thread only, except for what PageBackend says.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "core/page_rest.h"
#include "core/page_shell.h"
#include "gobject_ptr.h"
#include "shell.h"

namespace tovik::gtk {

struct GtkShell::Impl final : PageBackend, std::enable_shared_from_this<GtkShell::Impl> {
  Impl(ShellDescription description, ProcessRunner& runner)
      : PageBackend(std::move(description), PageEventForm::Script), runner(runner) {}
  ~Impl() override;

  bool on_loop_thread() const override;
  void post(std::function<void()> work) override;
  int run_loop() override;
  void quit_loop(int exit_code) override;
  void post_to_page(const std::string& text) override;
  bool has_window() const override;
  std::expected<void, std::string> show_window() override;
  std::expected<void, std::string> hide_window() override;
  std::expected<void, std::string> unminimize_window() override;
  std::expected<void, std::string> focus_window() override;
  std::expected<void, std::string> keep_window_above(bool on) override;
  std::expected<void, std::string> skip_taskbar(bool skip) override;
  std::expected<void, std::string> start_window_drag() override;
  std::expected<void, std::string> open_with_default_app(const std::string& path) override;

  ProcessRunner& runner;

  GtkWidget* window = nullptr;  // null once the window is destroyed
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitUserContentManager> content;

  GMainLoop* loop = nullptr;
  int exit_code = 0;
  /// Ends the web process of a page hidden for a while (web_process_rest.cc).
  std::unique_ptr<PageRest> rest;
};

// hud_window.cc
std::expected<void, std::string> build_window(GtkShell::Impl& impl);
void end_loop(GtkShell::Impl& impl, int exit_code);

// page_scheme.cc
void register_page_scheme(GtkShell::Impl& impl);
std::string page_url(const GtkShell::Impl& impl);

// web_process_rest.cc
void start_page_rest(GtkShell::Impl& impl);
/// Whether the page's web process was ended for the hidden window's rest.
bool resting(const GtkShell::Impl& impl);

// webkit_bridge.cc
void attach_bridge(GtkShell::Impl& impl);
/// Runs a script in the page and drops its result.
void run_script(GtkShell::Impl& impl, const std::string& script);

}  // namespace tovik::gtk
