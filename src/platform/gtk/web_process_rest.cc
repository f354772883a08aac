// The hidden HUD's rest on WebKitGTK, and what stands in for a page given up. WebKit
// has no suspension of a web view of its own, so the page sleeps by ending its web
// process (the largest part of the program's memory), and showing the window loads
// the page again in a new one; the page asks for the status itself as it starts, so
// it shows the latest at once. When a web process keeps crashing the core gives the
// page up, and a plain GTK card takes the web view's place: the notice and the status
// in the same words as the Windows card, while the tray and the hotkey go on.
#include "core/base/logging.h"
#include "core/capture/status.h"
#include "core/page/status_card_text.h"
#include "webkit_backend.h"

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
  impl.visibility_changed(window_shown(impl));
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  on_visibility(nullptr, nullptr, data);
  return FALSE;
}

std::string escaped(const std::string& text) {
  GMemoryPtr<char> markup(g_markup_escape_text(text.c_str(), -1));
  return markup.get();
}

// The card's lines as the Windows card has them: the notice first, then the status.
void show_fallback_text(Impl& impl) {
  if (!impl.fallback) return;
  std::string markup = "<b>" + escaped(impl.fallback_notice) + "</b>";
  if (impl.last_status) {
    const CardText& text = *impl.last_status;
    markup += "\n\n" + escaped(text.message) + "\n<small>Path: " + escaped(text.path) + "</small>";
    if (text.error_shown) markup += "\n<small>Error: " + escaped(text.error) + "</small>";
  }
  gtk_label_set_markup(GTK_LABEL(impl.fallback), markup.c_str());
}

void show_fallback(Impl& impl) {
  GtkWidget* label = impl.fallback = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_widget_set_margin_start(label, 12);
  gtk_widget_set_margin_end(label, 12);
  const RgbColour& bg = impl.description.background;
  const GdkRGBA colour{bg.red / 255.0, bg.green / 255.0, bg.blue / 255.0, 1.0};
  const GdkRGBA ink{0.93, 0.95, 0.97, 1.0};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_override_background_color(impl.window, GTK_STATE_FLAG_NORMAL, &colour);
  gtk_widget_override_color(label, GTK_STATE_FLAG_NORMAL, &ink);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_container_add(GTK_CONTAINER(impl.window), label);
  show_fallback_text(impl);
  gtk_widget_show(label);
}

}  // namespace

void watch_visibility(Impl& impl) {
  g_signal_connect(impl.window, "notify::visible", G_CALLBACK(on_visibility), &impl);
  g_signal_connect(impl.window, "window-state-event", G_CALLBACK(on_window_state), &impl);
}

void Impl::run_after(std::chrono::milliseconds delay, std::function<void()> work) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_timer,
                     new Timer{std::move(work)}, free_timer);
}

SleepStart Impl::sleep_page() {
  if (!view) return SleepStart::Refused;
  log_debug("webview.sleep", std::nullopt, "ending the hidden page's web process");
  load_failed();  // the page goes with its web process
  webkit_web_view_terminate_web_process(view);
  return SleepStart::EndedRenderer;
}

void Impl::reload_page() {
  if (view) webkit_web_view_reload(view);
}

void Impl::page_given_up(const std::string& notice) {
  log_error("webview.unavailable", std::nullopt, notice);
  if (!window || !fallback_notice.empty()) return;
  fallback_notice = notice;
  // Nothing reaches the web view any more (the probe, a script), so no web process is
  // started for it again; it goes once its own signal, which is what brought us here,
  // has returned.
  GtkWidget* gone = view ? GTK_WIDGET(view) : nullptr;
  if (gone) g_signal_handlers_disconnect_by_data(gone, this);
  view = nullptr;
  post([weak = weak_from_this(), gone] {
    auto self = weak.lock();
    if (!self || !self->window || self->fallback) return;
    if (gone) gtk_container_remove(GTK_CONTAINER(self->window), gone);
    show_fallback(*self);
  });
}

void Impl::event_published(const std::string& event, const std::string& json_payload) {
  if (event != kStatusEvent) return;
  if (auto text = card_text_from_snapshot(json_payload)) {
    last_status = std::move(*text);
    show_fallback_text(*this);
  }
}

}  // namespace tovik::gtk
