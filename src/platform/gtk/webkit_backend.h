// The WebKitGTK backend of the page shell, shared by its window (hud_window.cc), its
// loop and window primitives (shell.cc) and its page (webkit_backend.cc); GTK thread
// only, except for what PageBackend says.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "core/page/page_shell.h"
#include "core/page/status_card_text.h"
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
  // web_process_rest.cc
  void event_published(const std::string& event, const std::string& json_payload) override;
  void run_after(std::chrono::milliseconds delay, std::function<void()> work) override;
  SleepStart sleep_page() override;
  void reload_page() override;
  void page_given_up(const std::string& notice) override;

  ProcessRunner& runner;

  GtkWidget* window = nullptr;  // null once the window is destroyed
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitUserContentManager> content;

  GMainLoop* loop = nullptr;
  int exit_code = 0;
  /// The plain card that takes the web view's place when the page is given up.
  GtkWidget* fallback = nullptr;
  std::string fallback_notice;
  std::optional<CardText> last_status;
};

// hud_window.cc
std::expected<void, std::string> build_window(GtkShell::Impl& impl);
void end_loop(GtkShell::Impl& impl, int exit_code);

// webkit_backend.cc
/// The page's scheme on the context, and the bridge's script and message handler on
/// a new content manager.
void attach_page(GtkShell::Impl& impl);
std::string page_url(const GtkShell::Impl& impl);

// web_process_rest.cc
/// Reports the window's showing, hiding and minimising to the page's rest.
void watch_visibility(GtkShell::Impl& impl);

/// Runs a script in the page and drops its result.
void run_script(GtkShell::Impl& impl, const std::string& script);

}  // namespace tovik::gtk
