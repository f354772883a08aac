/*
 * Turns calls on the shell into GTK and WebKit work, with one shared state object holding the
 * window, view, bridge and loop. Creation builds the window and starts the page load; run() then
 * holds back page commands, posts the setup hook and blocks in the main loop until end_loop() is
 * called. Window requests, quit() and publish() act directly on the GTK thread and are posted from
 * elsewhere. Posted work keeps only a weak reference to the state, so it does nothing once the
 * shell is destroyed.
 */
#include "gtk_shell.h"

#include <gdk/gdkx.h>

#include <filesystem>

#include "core/bridge_script.h"
#include "gtk_loop.h"
#include "shell_impl.h"

namespace tovik::gtk {
namespace {

using Impl = GtkShell::Impl;
using WindowOp = std::function<void(GtkWindow*)>;

// On the GTK thread the request is carried out at once; from elsewhere it is posted
// and counts as handed over, as long as the window still exists.
std::expected<void, std::string> window_request(const std::shared_ptr<Impl>& impl, WindowOp op) {
  if (on_gtk_thread()) {
    if (!impl->window) return std::unexpected(kNoWindow);
    op(GTK_WINDOW(impl->window));
    return {};
  }
  // Off the GTK thread the flag is tested instead of the widget pointer, which on_destroy() clears
  // on the GTK thread. The window can still close before the posted work runs; the pointer is then
  // tested again and the request is dropped, although the caller has already been told it
  // succeeded.
  if (!impl->window_alive) return std::unexpected(kNoWindow);
  post_to_gtk([weak = std::weak_ptr<Impl>(impl), op = std::move(op)] {
    auto owner = weak.lock();
    if (owner && owner->window) op(GTK_WINDOW(owner->window));
  });
  return {};
}

// An unrealized window has no GdkWindow to ask the server through, so it falls back to
// GDK_CURRENT_TIME, as does a display that is not X11.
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
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The window manager takes over the pointer from here until the button goes up.
  gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
}

// The error is stored before the loop is ended, and run() looks at it first, so a failed setup
// comes back as that error and the exit code 1 is not returned.
void run_setup(Impl& impl, const std::function<std::expected<void, std::string>()>& setup) {
  if (auto done = impl.bridge.run_setup(setup); !done) {
    impl.setup_error = done.error();
    end_loop(impl, 1);
  }
}

}  // namespace

ProcessSpec open_path_command(const std::string& path) {
  // An absolute path cannot be mistaken for an option or a URL by xdg-open.
  std::error_code error;
  // Relative paths are resolved against the current directory: with /tmp as that directory,
  // "a/../-v" becomes "/tmp/-v". If resolving fails, the path is passed on unchanged.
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
  // The state must be owned by a shared_ptr before build_window() runs, because attaching the
  // bridge takes a weak reference from it.
  auto impl = std::make_shared<Impl>(std::move(description), runner);
  if (auto built = build_window(*impl); !built) return std::unexpected(built.error());
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

GtkShell::GtkShell(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() = default;

void GtkShell::post(std::function<void()> work) { post_to_gtk(std::move(work)); }

// On the GTK thread this takes effect at once, so a call made there before run() is lost: no loop
// exists yet to stop, and run() resets the exit code to 0.
void GtkShell::quit(int exit_code) {
  auto work = [weak = std::weak_ptr<Impl>(impl_), exit_code] {
    if (auto owner = weak.lock()) end_loop(*owner, exit_code);
  };
  if (on_gtk_thread()) {
    work();
  } else {
    post_to_gtk(work);
  }
}

void GtkShell::set_command_handler(CommandHandler handler) {
  impl_->bridge.set_command_handler(std::move(handler));
}

void GtkShell::set_close_handler(std::function<CloseAction()> handler) {
  impl_->close_handler = std::move(handler);
}

std::expected<int, std::string> GtkShell::run(
    std::function<std::expected<void, std::string>()> setup) {
  if (!on_gtk_thread()) return std::unexpected("the event loop must run on the GTK thread");
  Impl& impl = *impl_;
  // Commands are held before the loop can dispatch page messages, so none reaches the handler
  // ahead of the setup hook.
  impl.bridge.hold_commands();
  impl.setup_error.reset();
  impl.exit_code = 0;
  impl.loop = g_main_loop_new(nullptr, FALSE);
  // Setup is posted, not called here, so that it runs inside the loop. A quit issued before
  // g_main_loop_run() would be overridden when the loop starts, and a failed setup would then
  // leave it running.
  post_to_gtk([weak = std::weak_ptr<Impl>(impl_), setup = std::move(setup)] {
    if (auto owner = weak.lock()) run_setup(*owner, setup);
  });
  g_main_loop_run(impl.loop);
  g_main_loop_unref(impl.loop);
  // Cleared after the unref so that a later end_loop(), for example when the window is destroyed,
  // does not touch a freed loop.
  impl.loop = nullptr;
  if (impl.setup_error) return std::unexpected(*impl.setup_error);
  return impl.exit_code;
}

std::expected<void, std::string> GtkShell::show() {
  return window_request(impl_, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

std::expected<void, std::string> GtkShell::hide() {
  return window_request(impl_, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

std::expected<void, std::string> GtkShell::unminimize() {
  return window_request(impl_, [](GtkWindow* w) { gtk_window_deiconify(w); });
}

std::expected<void, std::string> GtkShell::set_focus() {
  // A server timestamp, not "now": window managers refuse focus requests whose time
  // they cannot place after the user's last action.
  return window_request(impl_,
                        [](GtkWindow* w) { gtk_window_present_with_time(w, server_time(w)); });
}

std::expected<void, std::string> GtkShell::set_always_on_top(bool on) {
  return window_request(impl_, [on](GtkWindow* w) { gtk_window_set_keep_above(w, on); });
}

std::expected<void, std::string> GtkShell::set_skip_taskbar(bool skip) {
  return window_request(impl_, [skip](GtkWindow* w) { gtk_window_set_skip_taskbar_hint(w, skip); });
}

std::expected<void, std::string> GtkShell::start_drag() {
  return window_request(impl_, begin_move);
}

std::expected<void, std::string> GtkShell::publish(const std::string& event,
                                                   const std::string& json_payload) {
  if (!impl_->window_alive) return std::unexpected(kNoWindow);
  if (!impl_->page_ready) return std::unexpected("the page is not loaded");
  // The script is built on the calling thread, so a failure to build it is returned to the caller.
  // Success means only that the script was handed over, not that the page has run it.
  auto script = event_script(event, json_payload);
  if (!script) return std::unexpected(script.error());
  auto work = [weak = std::weak_ptr<Impl>(impl_), script = std::move(*script)] {
    if (auto owner = weak.lock()) run_script(*owner, script);
  };
  if (on_gtk_thread()) {
    work();
  } else {
    post_to_gtk(std::move(work));
  }
  return {};
}

std::string GtkShell::version() const { return impl_->description.version; }

std::expected<void, std::string> GtkShell::open_path(const std::string& path) {
  if (path.empty()) return std::unexpected("no file to open");
  return impl_->runner.start_detached(open_path_command(path));
}

void GtkShell::run_page_script(const std::string& body,
                               std::function<void(std::expected<std::string, std::string>)> done) {
  using Done = std::function<void(std::expected<std::string, std::string>)>;
  if (!impl_->view) return done(std::unexpected(std::string(kNoWindow)));
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the heap copy of the completion made for this call, so it is freed on every
        // return path.
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          // The error belongs to this callback; its message is copied into a string before the
          // owner frees it.
          GErrorPtr owned(error);
          return (*done)(std::unexpected(std::string(owned ? owned->message : "script failed")));
        }
        // "null" also covers values with no JSON form, for which the conversion returns no text. A
        // script returning {a: 1} gives {"a":1}.
        std::string json = "null";
        if (!jsc_value_is_undefined(value)) {
          GMemoryPtr<char> text(jsc_value_to_json(value, 0));
          if (text) json = text.get();
        }
        // The finish call handed over a reference to the value; it is released once the text has
        // been copied.
        g_object_unref(value);
        (*done)(json);
      },
      new Done(std::move(done)));
}

bool GtkShell::page_ready() const { return impl_->page_ready; }

GtkWindow* GtkShell::window() const { return impl_->window ? GTK_WINDOW(impl_->window) : nullptr; }

WebKitWebView* GtkShell::web_view() const { return impl_->view; }

}  // namespace tovik::gtk
