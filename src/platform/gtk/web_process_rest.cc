// The hidden HUD's rest on WebKitGTK: WebKit has no suspension of a web view of its
// own, so once the window has stayed hidden a while its web process is ended (the
// largest part of the program's memory), and showing the window loads the page again
// in a new one; the page asks for the status itself as it starts, so it shows the
// latest at once. Events published meanwhile have no page to reach and are not needed.
#include <cstdlib>

#include "core/logging.h"
#include "core/page_rest.h"
#include "shell_backend.h"

namespace tovik::gtk {
namespace {

using Impl = GtkShell::Impl;

struct Timer {
  std::function<void()> work;
};

gboolean run_timer(gpointer data) {
  static_cast<Timer*>(data)->work();
  return G_SOURCE_REMOVE;
}

void free_timer(gpointer data) { delete static_cast<Timer*>(data); }

bool window_shown(const Impl& impl) {
  if (!impl.window || !gtk_widget_get_visible(impl.window)) return false;
  GdkWindow* native = gtk_widget_get_window(impl.window);
  return !native || (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) == 0;
}

void on_visibility(GtkWidget*, GParamSpec*, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  if (impl.rest) impl.rest->set_visible(window_shown(impl));
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  on_visibility(nullptr, nullptr, data);
  return FALSE;
}

}  // namespace

void start_page_rest(Impl& impl) {
  const char* variable = std::getenv("TOVIK_PAGE_REST_MS");
  impl.rest = std::make_unique<PageRest>(
      page_rest_delay(variable ? std::optional<std::string>(variable) : std::nullopt),
      PageRest::Hooks{
          .after =
              [](std::chrono::milliseconds delay, std::function<void()> work) {
                g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_timer,
                                   new Timer{std::move(work)}, free_timer);
              },
          .sleep =
              [&impl] {
                if (!impl.view) return false;
                log_debug("webview.sleep", std::nullopt, "ending the hidden page's web process");
                impl.bridge.page_unloaded();
                webkit_web_view_terminate_web_process(impl.view);
                return true;
              },
          .wake =
              [&impl] {
                log_debug("webview.sleep", std::nullopt, "loading the page again");
                if (impl.view) webkit_web_view_reload(impl.view);
              },
          .deliver = [&impl](const std::string& text) { run_script(impl, text); },
      });
  g_signal_connect(impl.window, "notify::visible", G_CALLBACK(on_visibility), &impl);
  g_signal_connect(impl.window, "window-state-event", G_CALLBACK(on_window_state), &impl);
}

bool resting(const Impl& impl) { return impl.rest && impl.rest->asleep(); }

}  // namespace tovik::gtk
