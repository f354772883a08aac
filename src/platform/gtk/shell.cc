/*
 * Puts a page into a GTK window and carries out the shell's operations on it. create() checks the
 * thread and the description, makes an Impl and has build_window set it up; GtkShell then holds
 * that Impl through a shared pointer, so queued work can keep a weak one and notice when it is
 * gone. run_loop blocks in the GTK main loop and hands back the exit code once the loop has ended.
 * Results of page scripts arrive later, through a callback.
 */
#include "shell.h"

#include <gdk/gdkx.h>

#include <filesystem>

#include "event_loop.h"
#include "webkit_backend.h"

namespace tovik::gtk {
namespace {

using Impl = GtkShell::Impl;

// Asks the X server for its present time. A window not yet realized has no GdkWindow, and one
// outside X11 has no server time, so both get GDK_CURRENT_TIME.
guint32 server_time(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface && GDK_IS_X11_WINDOW(surface) ? gdk_x11_get_server_time(surface)
                                               : GDK_CURRENT_TIME;
}

void begin_move(GtkWindow* window) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  // These are root window coordinates, as gtk_window_begin_move_drag expects, not positions inside
  // the window.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The window manager takes over the pointer from here until the button goes up.
  gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
}

}  // namespace

ProcessSpec open_path_command(const std::string& path) {
  // An absolute path cannot be mistaken for an option or a URL by xdg-open.
  std::error_code error;
  // The path is resolved against the working directory and tidied as text: in /tmp, "./-a.txt"
  // becomes "/tmp/-a.txt". If that fails, the path goes out as given.
  auto absolute = std::filesystem::absolute(path, error);
  return ProcessSpec{.program = "xdg-open",
                     .args = {error ? path : absolute.lexically_normal().string()},
                     .console = Console::Hidden};
}

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(ShellDescription description,
                                                                       ProcessRunner& runner) {
  if (!on_gtk_thread()) return std::unexpected("the shell must be created on the GTK thread");
  if (!description.page.serve || !description.page.policy) {
    return std::unexpected("the shell needs a page to serve");
  }
  // Impl must be owned by a shared_ptr, since weak_from_this() is used on it, as in quit_loop.
  auto impl = std::make_shared<Impl>(std::move(description), runner);
  if (auto built = build_window(*impl); !built) return std::unexpected(built.error());
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

// The base is initialised before impl_, so PageShell is handed the pointer while it is still set.
GtkShell::GtkShell(std::shared_ptr<Impl> impl) : PageShell(impl), impl_(std::move(impl)) {}

GtkShell::~GtkShell() = default;

bool Impl::on_loop_thread() const { return on_gtk_thread(); }

void Impl::post(std::function<void()> work) { post_to_gtk(std::move(work)); }

int Impl::run_loop() {
  // Reset first, so that a second run does not return the code of an earlier one.
  exit_code = 0;
  loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  loop = nullptr;
  return exit_code;
}

void Impl::quit_loop(int code) {
  // The weak pointer lets a posted quit arrive after the Impl is gone, when it does nothing.
  auto work = [weak = weak_from_this(), code] {
    if (auto owner = weak.lock()) end_loop(*owner, code);
  };
  if (on_gtk_thread()) {
    work();
  } else {
    post_to_gtk(work);
  }
}

void Impl::post_to_page(const std::string& text) { run_script(*this, text); }

bool Impl::has_window() const { return window != nullptr; }

// The window must still exist for this and the window operations below; has_window() tells.
std::expected<void, std::string> Impl::show_window() {
  gtk_widget_show(window);
  return {};
}

std::expected<void, std::string> Impl::hide_window() {
  gtk_widget_hide(window);
  return {};
}

std::expected<void, std::string> Impl::unminimize_window() {
  gtk_window_deiconify(GTK_WINDOW(window));
  return {};
}

std::expected<void, std::string> Impl::focus_window() {
  // A server timestamp, not "now": window managers refuse focus requests whose time
  // they cannot place after the user's last action.
  gtk_window_present_with_time(GTK_WINDOW(window), server_time(GTK_WINDOW(window)));
  // Success means the request was made; the window manager decides whether focus moves.
  return {};
}

std::expected<void, std::string> Impl::keep_window_above(bool on) {
  gtk_window_set_keep_above(GTK_WINDOW(window), on);
  return {};
}

std::expected<void, std::string> Impl::skip_taskbar(bool skip) {
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), skip);
  return {};
}

std::expected<void, std::string> Impl::start_window_drag() {
  begin_move(GTK_WINDOW(window));
  return {};
}

std::expected<void, std::string> Impl::open_with_default_app(const std::string& path) {
  return runner.start_detached(open_path_command(path));
}

void GtkShell::run_page_script(const std::string& body,
                               std::function<void(std::expected<std::string, std::string>)> done) {
  using Done = std::function<void(std::expected<std::string, std::string>)>;
  // Without a view, done runs before this call returns; otherwise it runs later, when WebKit
  // finishes the script.
  if (!impl_->view) return done(std::unexpected(std::string(kNoWindow)));
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the heap copy made at the end of the call, so each return path frees it.
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          GErrorPtr owned(error);
          return (*done)(std::unexpected(std::string(owned ? owned->message : "script failed")));
        }
        // A script returning 1 + 1 gives "2", the string a gives "a" with its quotes, and no
        // return value leaves "null".
        std::string json = "null";
        if (!jsc_value_is_undefined(value)) {
          GMemoryPtr<char> text(jsc_value_to_json(value, 0));
          if (text) json = text.get();
        }
        g_object_unref(value);
        (*done)(json);
      },
      new Done(std::move(done)));
}

bool GtkShell::page_ready() const { return impl_->bridge.page_ready(); }

GtkWindow* GtkShell::window() const { return impl_->window ? GTK_WINDOW(impl_->window) : nullptr; }

WebKitWebView* GtkShell::web_view() const { return impl_->view; }

std::optional<std::string> GtkShell::fallback_text() const {
  if (!impl_->fallback) return std::nullopt;
  return std::string(gtk_label_get_text(GTK_LABEL(impl_->fallback)));
}

}  // namespace tovik::gtk
