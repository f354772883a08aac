// The HUD window and its web view: size and style from the window description,
// navigation kept on the page, no zoom, no file drops, close requests to the handler.
#include <gdk/gdkkeysyms.h>

#include <vector>

#include "core/page/card_placement.h"
#include "pixbuf_image.h"
#include "webkit_backend.h"

namespace tovik::gtk {
namespace {

using Impl = GtkShell::Impl;

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // A new window is never opened; a navigation is the core's decision.
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      static_cast<Impl*>(data)->navigation_allowed(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  if (event == WEBKIT_LOAD_STARTED) impl.load_started();
  if (event == WEBKIT_LOAD_FINISHED) impl.load_finished();
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) {
  static_cast<Impl*>(data)->load_failed();
  return FALSE;
}

// A crashed web process leaves a blank window: the core's rule loads the page again
// or gives it up. One this program ended itself is the page's rest.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  (void)static_cast<Impl*>(data)->renderer_gone();
}

void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) != 0;  // Ctrl+wheel is the zoom gesture
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return static_cast<Impl*>(data)->close_requested() == CloseAction::KeepOpen;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  impl.window = nullptr;
  impl.view = nullptr;
  impl.fallback = nullptr;
  impl.window_alive = false;
  impl.load_failed();  // the page goes with the window
  // The only window is gone: nothing is left to run for.
  end_loop(impl, 0);
}

WebKitSettings* page_settings(const ShellDescription& description) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, description.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // A small static card needs no GPU compositing; without it the web process uses
  // about 50 MB less memory and starts faster, and works the same without a GPU.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

void style_window(GtkWindow* window, const ShellDescription& description) {
  const WindowDescription& d = description.window;
  gtk_window_set_title(window, std::string(d.title).c_str());
  gtk_window_set_default_size(window, d.width, d.height);
  // Quirk: a GTK window that is not resizable takes its child's natural size when
  // that is larger than the default, and a web view asks for 200 pixels of height.
  // So the window stays resizable for GTK, and the window manager is told that the
  // smallest and the largest size are both the configured one: nobody can resize it.
  GdkGeometry geometry{};
  geometry.min_width = d.resizable ? d.min_width : d.width;
  geometry.min_height = d.resizable ? d.min_height : d.height;
  geometry.max_width = d.width;
  geometry.max_height = d.height;
  gtk_window_set_geometry_hints(
      window, nullptr, &geometry,
      d.resizable ? GDK_HINT_MIN_SIZE : GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_decorated(window, d.decorations);
  gtk_window_set_deletable(window, d.closable);
  gtk_window_set_skip_taskbar_hint(window, d.skip_taskbar);
  gtk_window_set_keep_above(window, d.always_on_top);
  gtk_window_set_focus_on_map(window, d.focused);
  if (description.icon.width != 0) {
    if (auto pixbuf = pixbuf_from_rgba(description.icon))
      gtk_window_set_icon(window, pixbuf->get());
  }
}

std::vector<ScreenRect> work_areas(GdkDisplay* display) {
  std::vector<ScreenRect> areas;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle r{};
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &r);
    areas.push_back({.x = r.x, .y = r.y, .width = r.width, .height = r.height});
  }
  return areas;
}

ScreenPoint pointer(GdkDisplay* display) {
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
  ScreenPoint at;
  if (device) gdk_device_get_position(device, nullptr, &at.x, &at.y);
  return at;
}

void place_window(GtkWindow* window, const WindowDescription& d) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (auto at = card_position(work_areas(display), pointer(display), d.width, d.height)) {
    gtk_window_move(window, at->x, at->y);
  }
}

// A monitor was added, removed or rearranged: a card left off every monitor comes back.
void on_monitors_changed(GdkScreen*, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  if (!impl.window) return;
  GtkWindow* window = GTK_WINDOW(impl.window);
  GdkDisplay* display = gtk_widget_get_display(impl.window);
  ScreenRect card{.width = impl.description.window.width, .height = impl.description.window.height};
  gtk_window_get_position(window, &card.x, &card.y);
  auto at = card_kept_on_screen(work_areas(display), card, pointer(display));
  if (at && (at->x != card.x || at->y != card.y)) gtk_window_move(window, at->x, at->y);
}

}  // namespace

std::expected<void, std::string> build_window(Impl& impl) {
  impl.context.reset(webkit_web_context_new_ephemeral());
  // One local page: no page cache or large memory caches are worth their memory.
  webkit_web_context_set_cache_model(impl.context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  attach_page(impl);

  WebKitSettings* settings = page_settings(impl.description);
  impl.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context.get(),
                                           "user-content-manager", impl.content.get(), "settings",
                                           settings, nullptr));
  g_object_unref(settings);
  GtkWidget* view = GTK_WIDGET(impl.view);
  // The page handles no dropped files, and WebKit would otherwise open them.
  gtk_drag_dest_unset(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &impl);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &impl);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &impl);
  if (!impl.description.window.zoom_hotkeys) {
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), &impl);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), &impl);
  }

  impl.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(impl.window);
  style_window(window, impl.description);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (!impl.description.window.zoom_hotkeys) {
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), &impl);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &impl);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &impl);
  impl.window_alive = true;
  watch_visibility(impl);
  // The same place as on every desktop, rather than wherever the window manager puts it.
  place_window(window, impl.description.window);
  g_signal_connect(gtk_widget_get_screen(impl.window), "monitors-changed",
                   G_CALLBACK(on_monitors_changed), &impl);

  webkit_web_view_load_uri(impl.view, page_url(impl).c_str());
  gtk_widget_show(view);
  if (impl.description.window.visible) {
    gtk_widget_show(impl.window);
    if (impl.description.window.focused) gtk_window_present(window);
  }
  return {};
}

void end_loop(Impl& impl, int exit_code) {
  impl.exit_code = exit_code;
  if (impl.loop) g_main_loop_quit(impl.loop);
}

GtkShell::Impl::~Impl() {
  if (window) {
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window), this);
    g_signal_handlers_disconnect_by_data(window, this);
    if (view) g_signal_handlers_disconnect_by_data(view, this);
    gtk_widget_destroy(window);
  }
}

}  // namespace tovik::gtk
