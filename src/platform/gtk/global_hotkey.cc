#include "platform/gtk/global_hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <utility>

#include "event_loop.h"

namespace tovik::gtk {
namespace {

using namespace std::chrono_literals;

constexpr auto kCallBound = 2s;

GdkDisplay* x11_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

// The modifier bit a key is mapped to; keyboards differ, so Alt and Num Lock are
// looked up rather than assumed to be Mod1 and Mod2.
unsigned modifier_of(Display* dpy, KeySym sym, unsigned fallback) {
  const KeyCode code = XKeysymToKeycode(dpy, sym);
  if (code == 0) return fallback;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  unsigned mask = 0;
  for (int mod = 0; mod < 8 && mask == 0; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[mod * map->max_keypermod + k] == code) {
        mask = 1u << mod;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask ? mask : fallback;
}

template <typename F>
std::expected<void, std::string> on_loop(F&& work) {
  if (on_gtk_thread()) return work();
  auto result = call_on_gtk<std::expected<void, std::string>>(std::forward<F>(work), kCallBound);
  if (!result) return std::unexpected("the event loop did not answer in time");
  return *result;
}

}  // namespace

struct X11HotkeyFilter {
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* event = static_cast<XEvent*>(xevent);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const bool consumed = static_cast<X11Hotkey*>(self)->handle_key(
        event->type == KeyPress, event->xkey.keycode, event->xkey.window);
    return consumed ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
  }
};

X11Hotkey::X11Hotkey() {
  if (GdkDisplay* display = x11_display()) {
    root_ = GDK_ROOT_WINDOW();
    // Held keys then repeat as presses only, without a fake release between them,
    // so a repeat can be told from a new press.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(display), True, &supported);
    gdk_window_add_filter(nullptr, &X11HotkeyFilter::filter, this);
    filtering_ = true;
  }
}

X11Hotkey::~X11Hotkey() {
  ungrab();
  if (filtering_) gdk_window_remove_filter(nullptr, &X11HotkeyFilter::filter, this);
}

std::expected<void, std::string> X11Hotkey::unregister_all() {
  return on_loop([this]() -> std::expected<void, std::string> {
    ungrab();
    return {};
  });
}

std::expected<void, std::string> X11Hotkey::register_alt_s(std::function<void(KeyState)> on_event) {
  return on_loop(
      [this, on_event = std::move(on_event)]() mutable { return grab(std::move(on_event)); });
}

std::expected<void, std::string> X11Hotkey::grab(std::function<void(KeyState)> on_event) {
  GdkDisplay* display = x11_display();
  if (!display) return std::unexpected("global shortcuts need an X11 display");
  ungrab();
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  keycode_ = XKeysymToKeycode(dpy, XK_s);
  if (keycode_ == 0) return std::unexpected("the keyboard map has no S key");
  alt_mask_ = modifier_of(dpy, XK_Alt_L, Mod1Mask);
  const unsigned num_lock = modifier_of(dpy, XK_Num_Lock, Mod2Mask);
  const unsigned locks[4] = {0, LockMask, num_lock, LockMask | num_lock};
  std::copy(std::begin(locks), std::end(locks), std::begin(lock_masks_));

  // X reports a refused grab asynchronously; the trap collects the error once the
  // requests have been answered (the pop synchronises with the server).
  gdk_x11_display_error_trap_push(display);
  for (unsigned lock : lock_masks_) {
    XGrabKey(dpy, static_cast<int>(keycode_), alt_mask_ | lock, root_, False, GrabModeAsync,
             GrabModeAsync);
  }
  const int error = gdk_x11_display_error_trap_pop(display);
  grabbed_ = true;
  if (error != Success) {
    ungrab();
    if (error == BadAccess) return std::unexpected("Alt+S is already grabbed by another X client");
    return std::unexpected("the X server refused the Alt+S grab (X error " + std::to_string(error) +
                           ")");
  }
  handler_ = std::move(on_event);
  down_ = false;
  return {};
}

void X11Hotkey::ungrab() {
  if (!grabbed_) return;
  grabbed_ = false;
  down_ = false;
  handler_ = nullptr;
  GdkDisplay* display = x11_display();
  if (!display) return;
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  // Ungrabbing a combination that another client holds is an error too; none of it
  // matters here.
  gdk_x11_display_error_trap_push(display);
  for (unsigned lock : lock_masks_) {
    XUngrabKey(dpy, static_cast<int>(keycode_), alt_mask_ | lock, root_);
  }
  // Synchronised, so that the keys are free for other clients once this returns.
  [[maybe_unused]] const int ignored = gdk_x11_display_error_trap_pop(display);
}

bool X11Hotkey::handle_key(bool press, unsigned keycode, unsigned long window) {
  if (!grabbed_ || keycode != keycode_ || window != root_) return false;
  if (press) {
    if (down_) return true;  // a repeat of a held key
    down_ = true;
  } else {
    if (!down_) return true;
    down_ = false;
  }
  auto handler = handler_;
  if (handler) {
    try {
      handler(press ? KeyState::Pressed : KeyState::Released);
    } catch (...) {
      // The handler is the program's; nothing may unwind into GDK.
    }
  }
  return true;
}

}  // namespace tovik::gtk
