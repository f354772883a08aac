/*
 * Starts GTK once for the process, remembers which thread did so, and gives other code ways to
 * work with its main loop. Work posted from elsewhere becomes a one-time source on the default
 * context, which runs when that loop iterates. iterate_until drives the same context itself, so
 * posted work also runs while it waits.
 */
#include "event_loop.h"

#include <gtk/gtk.h>

#include <mutex>
#include <thread>

namespace tovik::gtk {
namespace {

std::once_flag init_once;
// Keeps the outcome of the single attempt: after a failure, later calls return the same error
// without trying again.
std::expected<void, std::string> init_result;
std::thread::id gtk_thread;

gboolean run_posted(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {
    // Nothing may unwind through the main loop.
  }
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source is removed, after run_posted has returned.
void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

std::expected<void, std::string> init_gtk() {
  std::call_once(init_once, [] {
    // Must precede gtk_init_check, which opens the display with one of the allowed backends.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = g_getenv("DISPLAY");
      init_result = std::unexpected(std::string("cannot open the X display") +
                                    (display ? std::string(" ") + display : std::string()) +
                                    " (the desktop layer needs X11)");
      return;
    }
    // Until this is set, the default id matches no running thread, so on_gtk_thread() is false
    // everywhere.
    gtk_thread = std::this_thread::get_id();
  });
  return init_result;
}

bool on_gtk_thread() { return std::this_thread::get_id() == gtk_thread; }

void post_to_gtk(std::function<void()> work) {
  if (!work) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                  delete_posted);
}

bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Wakes the blocking iteration up regularly so the deadline is noticed even when
  // nothing else happens on the loop.
  GSource* tick = g_timeout_source_new(10);
  g_source_set_callback(
      tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, g_main_context_default());
  // Checked before the first iteration: a condition that already holds returns true without
  // dispatching anything, even with a zero timeout.
  bool result = done();
  while (!result && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(g_main_context_default(), TRUE);
    result = done();
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  return result;
}

}  // namespace tovik::gtk
