#include "clipboard.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "event_loop.h"
#include "pixbuf_image.h"
#include "png/png_decoder.h"

namespace tovik::gtk {
namespace {

constexpr std::string_view kPng = "image/png";

// What the GTK thread hands back to the caller: the encoded bytes and their type,
// so that the (possibly large) decode runs on the calling thread, not on the loop.
struct Encoded {
  std::string media_type;
  std::string bytes;
};
using Fetched = std::expected<Encoded, Error>;

// One read of the picture, with a requestor window of its own. GTK's clipboard object
// shares one window for every request, and a transfer that its owner broke off by
// writing the clipboard again (a large picture moves in many pieces) stays pending
// on that window: every later request then failed at once, while the picture sat on
// the clipboard. A window per read leaves a broken transfer behind with its window.
struct Request {
  std::function<void(Fetched)> done;
  GtkWidget* window = nullptr;
  GdkAtom selection = GDK_NONE;
  bool asked_targets = true;
};

std::string pick_image_target(GdkAtom* atoms, int count) {
  std::string fallback;
  for (int i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    std::string type = name ? name : "";
    g_free(name);
    if (type == kPng) return type;
    if (fallback.empty() && type.starts_with("image/") && pixbuf_can_decode(type)) {
      fallback = type;
    }
  }
  return fallback;
}

// The image types that `pick_image_target` passes over.
std::vector<std::string> unreadable_image_targets(GdkAtom* atoms, int count) {
  std::vector<std::string> found;
  for (int i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    std::string type = name ? name : "";
    g_free(name);
    if (type.starts_with("image/") && type != kPng && !pixbuf_can_decode(type)) {
      found.push_back(std::move(type));
    }
  }
  return found;
}

void finish(Request* request, Fetched fetched) {
  std::unique_ptr<Request> owned(request);
  request->done(std::move(fetched));
  // Not destroyed inside its own signal handler.
  GtkWidget* window = request->window;
  g_idle_add(
      [](gpointer widget) -> gboolean {
        gtk_widget_destroy(static_cast<GtkWidget*>(widget));
        return G_SOURCE_REMOVE;
      },
      window);
}

void on_received(GtkWidget*, GtkSelectionData* data, guint, gpointer user) {
  auto* request = static_cast<Request*>(user);
  const int length = data ? gtk_selection_data_get_length(data) : -1;
  if (request->asked_targets) {
    GdkAtom* atoms = nullptr;
    gint count = 0;
    std::string target;
    if (length > 0 && gtk_selection_data_get_targets(data, &atoms, &count)) {
      target = pick_image_target(atoms, count);
      g_free(atoms);
    }
    if (target.empty()) {
      finish(request, fail(ErrorKind::NoPicture, std::string(GtkClipboardService::kEmpty)));
      return;
    }
    request->asked_targets = false;
    if (!gtk_selection_convert(request->window, request->selection,
                               gdk_atom_intern(target.c_str(), FALSE), GDK_CURRENT_TIME)) {
      finish(request,
             fail(ErrorKind::NotConvertible, std::string(GtkClipboardService::kNotConvertible)));
    }
    return;
  }
  if (length <= 0) {
    // The owner listed an image type and then could not deliver it.
    finish(request,
           fail(ErrorKind::NotConvertible, std::string(GtkClipboardService::kNotConvertible)));
    return;
  }
  gchar* type = gdk_atom_name(gtk_selection_data_get_target(data));
  Encoded encoded{type ? type : "",
                  std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                              static_cast<std::size_t>(length))};
  g_free(type);
  finish(request, std::move(encoded));
}

void start_read(GdkAtom selection, std::function<void(Fetched)> done) {
  auto* request = new Request{std::move(done), gtk_invisible_new(), selection};
  g_signal_connect(request->window, "selection-received", G_CALLBACK(on_received), request);
  if (!gtk_selection_convert(request->window, selection, gdk_atom_intern_static_string("TARGETS"),
                             GDK_CURRENT_TIME)) {
    finish(request, fail(ErrorKind::NoPicture, std::string(GtkClipboardService::kEmpty)));
  }
}

}  // namespace

GtkClipboardService::GtkClipboardService(std::chrono::milliseconds bound) : bound_(bound) {
  clipboard_ = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // GTK asks the X server (XFixes) for owner-change notices of every clipboard it
  // creates; without that support no change can be counted.
  counting_ = gdk_display_supports_selection_notification(gdk_display_get_default());
  owner_change_handler_ = g_signal_connect(clipboard_, "owner-change",
                                           G_CALLBACK(&GtkClipboardService::on_owner_change), this);
}

GtkClipboardService::~GtkClipboardService() {
  g_signal_handler_disconnect(clipboard_, owner_change_handler_);
}

void GtkClipboardService::on_owner_change(GtkClipboard*, void*, void* self) {
  auto* service = static_cast<GtkClipboardService*>(self);
  {
    // Counted under the waiters' lock, so that a waiter cannot check the count and
    // then miss the notice before it sleeps.
    std::lock_guard lock(service->change_mutex_);
    service->changes_.fetch_add(1, std::memory_order_relaxed);
  }
  service->changed_.notify_all();
}

bool GtkClipboardService::wait_for_change(std::uint32_t seen, std::chrono::milliseconds max_wait) {
  std::unique_lock lock(change_mutex_);
  return changed_.wait_for(lock, max_wait, [&] { return change_count() != seen; });
}

std::expected<RgbaImage, Error> GtkClipboardService::get_image() {
  auto fetched = await_on_gtk<Fetched>(
      [](std::function<void(Fetched)> done) {
        start_read(GDK_SELECTION_CLIPBOARD, std::move(done));
      },
      bound_);
  if (!fetched) return fail(ErrorKind::Busy, std::string(kHeld));
  if (!*fetched) return std::unexpected(fetched->error());

  // A picture that does not decode completely is one that could not be converted:
  // the watch keeps polling rather than store a picture with missing rows.
  if ((*fetched)->media_type == kPng) {
    const std::string& bytes = (*fetched)->bytes;
    auto png = png::decode_png({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!png) return fail(ErrorKind::NotConvertible, std::string(kNotConvertible));
    return RgbaImage{png->width, png->height, std::move(png->rgba)};
  }
  auto pixbuf = decode_image((*fetched)->media_type, (*fetched)->bytes);
  if (!pixbuf) return fail(ErrorKind::NotConvertible, std::string(kNotConvertible));
  auto image = rgba_from_pixbuf(pixbuf->get());
  if (!image) return fail(ErrorKind::NotConvertible, std::string(kNotConvertible));
  return std::move(*image);
}

std::vector<std::string> GtkClipboardService::unreadable_picture_formats() {
  using Found = std::vector<std::string>;
  GtkClipboard* clipboard = clipboard_;
  auto found = await_on_gtk<Found>(
      [clipboard](std::function<void(Found)> done) {
        gtk_clipboard_request_targets(
            clipboard,
            [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer user) {
              std::unique_ptr<std::function<void(Found)>> reply(
                  static_cast<std::function<void(Found)>*>(user));
              (*reply)(atoms ? unreadable_image_targets(atoms, count) : Found{});
            },
            new std::function<void(Found)>(std::move(done)));
      },
      bound_);
  return found ? std::move(*found) : Found{};
}

std::expected<void, Error> GtkClipboardService::set_text(const std::string& utf8) {
  if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) {
    return fail(ErrorKind::Other, std::string(kNotConvertible));
  }
  GtkClipboard* clipboard = clipboard_;
  auto stored = call_on_gtk<bool>(
      [clipboard, utf8] {
        gtk_clipboard_set_text(clipboard, utf8.data(), static_cast<gint>(utf8.size()));
        // Lets a clipboard manager keep the text after this process has ended.
        gtk_clipboard_store(clipboard);
        return true;
      },
      bound_);
  if (!stored) return fail(ErrorKind::Busy, std::string(kHeld));
  return {};
}

std::expected<std::string, Error> GtkClipboardService::get_text() {
  using Text = std::expected<std::string, std::string>;
  GtkClipboard* clipboard = clipboard_;
  auto fetched = await_on_gtk<Text>(
      [clipboard](std::function<void(Text)> done) {
        auto* request = new std::function<void(Text)>(std::move(done));
        gtk_clipboard_request_text(
            clipboard,
            [](GtkClipboard*, const gchar* text, gpointer user) {
              std::unique_ptr<std::function<void(Text)>> reply(
                  static_cast<std::function<void(Text)>*>(user));
              if (text) {
                (*reply)(std::string(text));
              } else {
                (*reply)(std::unexpected(std::string(kEmpty)));
              }
            },
            request);
      },
      bound_);
  if (!fetched) return fail(ErrorKind::Busy, std::string(kHeld));
  if (!*fetched) return fail(ErrorKind::Other, std::move(fetched->error()));
  return std::move(**fetched);
}

std::uint32_t GtkClipboardService::change_count() {
  return counting_ ? changes_.load(std::memory_order_relaxed) : 0;
}

}  // namespace tovik::gtk
