#include "tray_icon.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <utility>

#include "event_loop.h"
#include "pixbuf_image.h"

// GtkStatusIcon is deprecated in GTK 3 in favour of desktop-specific protocols, but
// it is the one that speaks XEmbed, which every X11 notification area understands.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tovik::gtk {
namespace {

// Per the system tray protocol, a notification area owns the selection
// _NET_SYSTEM_TRAY_S<screen>; without an owner an icon would wait unseen forever.
bool notification_area_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  const int screen = gdk_x11_screen_get_screen_number(gdk_screen_get_default());
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(dpy, name.c_str(), False);
  return XGetSelectionOwner(dpy, selection) != None;
}

struct MenuItemTarget {
  GtkTray* tray;
  std::string id;
};

}  // namespace

struct GtkTraySignals {
  static void deliver(GtkTray* tray, TrayClick click) {
    auto handler = tray->on_click_;
    if (!handler) return;
    try {
      handler(click);
    } catch (...) {
      // Nothing may unwind into GTK.
    }
  }

  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    TrayClick click = TrayClick::Other;
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
      click = TrayClick::LeftDown;
    } else if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_SECONDARY) {
      click = TrayClick::Right;
    }
    deliver(static_cast<GtkTray*>(self), click);
    // Not consumed: the status icon goes on to emit popup-menu for a right click.
    return FALSE;
  }

  static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    deliver(static_cast<GtkTray*>(self),
            event->button == GDK_BUTTON_PRIMARY ? TrayClick::LeftUp : TrayClick::Other);
    return FALSE;
  }

  static void on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    gtk_menu_popup(GTK_MENU(tray->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                   button, time);
  }

  static void on_item(GtkMenuItem*, gpointer data) {
    auto* target = static_cast<MenuItemTarget*>(data);
    auto handler = target->tray->on_menu_;
    if (!handler) return;
    try {
      handler(target->id);
    } catch (...) {
      // Nothing may unwind into GTK.
    }
  }

  static void free_item(gpointer data, GClosure*) { delete static_cast<MenuItemTarget*>(data); }
};

GtkTray::GtkTray(std::chrono::milliseconds embed_wait) : embed_wait_(embed_wait) {}

GtkTray::~GtkTray() { destroy(); }

std::expected<void, std::string> GtkTray::create(
    const std::string& id, const std::vector<TrayMenuItem>& items, const RgbaImage& icon,
    const std::string& tooltip, std::function<void(const std::string& menu_id)> on_menu,
    std::function<void(TrayClick)> on_click) {
  // Copies, not references: off the GTK thread the work may outlive this call.
  auto work = [this, id, items, icon, tooltip, on_menu = std::move(on_menu),
               on_click = std::move(on_click)]() mutable -> std::expected<void, std::string> {
    if (icon_) return std::unexpected("the tray icon exists already");
    on_menu_ = std::move(on_menu);
    on_click_ = std::move(on_click);
    auto built = build(id, items, icon, tooltip);
    if (!built) destroy();
    return built;
  };
  if (on_gtk_thread()) return work();
  auto result =
      call_on_gtk<std::expected<void, std::string>>(work, embed_wait_ + std::chrono::seconds(2));
  if (!result) return std::unexpected("the event loop did not answer in time");
  return *result;
}

std::expected<void, std::string> GtkTray::build(const std::string& id,
                                                const std::vector<TrayMenuItem>& items,
                                                const RgbaImage& icon, const std::string& tooltip) {
  if (!notification_area_present()) {
    return std::unexpected("no notification area (system tray) runs on this display");
  }
  GObjectPtr<GdkPixbuf> image;
  if (icon.width != 0) {
    auto pixbuf = pixbuf_from_rgba(icon);
    if (!pixbuf) return std::unexpected("unusable tray image: " + pixbuf.error());
    image = std::move(*pixbuf);
  }

  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  for (const auto& item : items) {
    // Plain labels: no mnemonic underscores, no accelerators.
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    g_signal_connect_data(widget, "activate", G_CALLBACK(&GtkTraySignals::on_item),
                          new MenuItemTarget{this, item.id}, &GtkTraySignals::free_item,
                          GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
  }
  gtk_widget_show_all(menu_);

  icon_ = gtk_status_icon_new();
  gtk_status_icon_set_visible(icon_, FALSE);
  gtk_status_icon_set_name(icon_, id.c_str());
  if (image) gtk_status_icon_set_from_pixbuf(icon_, image.get());
  if (!tooltip.empty()) gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
  g_signal_connect(icon_, "button-press-event", G_CALLBACK(&GtkTraySignals::on_press), this);
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(&GtkTraySignals::on_release), this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(&GtkTraySignals::on_popup), this);
  gtk_status_icon_set_visible(icon_, TRUE);

  GtkStatusIcon* status_icon = icon_;
  if (!iterate_until([status_icon] { return gtk_status_icon_is_embedded(status_icon) != 0; },
                     embed_wait_)) {
    return std::unexpected("the notification area did not take the tray icon");
  }
  return {};
}

void GtkTray::destroy() {
  if (icon_) {
    g_signal_handlers_disconnect_by_data(icon_, this);
    // The icon's window lives inside the notification area's window; if that area
    // is going away at the same moment, the X server destroys ours with it, and an
    // untrapped BadWindow for the unmap below would end the process.
    GdkDisplay* display = gdk_display_get_default();
    const bool x11 = display && GDK_IS_X11_DISPLAY(display);
    if (x11) gdk_x11_display_error_trap_push(display);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
    icon_ = nullptr;
    if (x11) {
      [[maybe_unused]] const int ignored = gdk_x11_display_error_trap_pop(display);
    }
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    menu_ = nullptr;
  }
}

unsigned long GtkTray::x11_window() const {
  return icon_ ? gtk_status_icon_get_x11_window_id(icon_) : 0;
}

}  // namespace tovik::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
