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

struct Request {
  std::function<void(Fetched)> done;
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

void on_contents(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  std::unique_ptr<Request> request(static_cast<Request*>(user));
  const int length = data ? gtk_selection_data_get_length(data) : -1;
  if (length <= 0) {
    // The owner listed an image type and then could not deliver it.
    request->done(
        fail(ErrorKind::NotConvertible, std::string(GtkClipboardService::kNotConvertible)));
    return;
  }
  gchar* type = gdk_atom_name(gtk_selection_data_get_target(data));
  Encoded encoded{type ? type : "",
                  std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                              static_cast<std::size_t>(length))};
  g_free(type);
  request->done(std::move(encoded));
}

void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer user) {
  std::unique_ptr<Request> request(static_cast<Request*>(user));
  const std::string target = atoms ? pick_image_target(atoms, count) : std::string();
  if (target.empty()) {
    request->done(fail(ErrorKind::NoPicture, std::string(GtkClipboardService::kEmpty)));
    return;
  }
  gtk_clipboard_request_contents(clipboard, gdk_atom_intern(target.c_str(), FALSE), on_contents,
                                 request.release());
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
  GtkClipboard* clipboard = clipboard_;
  auto fetched = await_on_gtk<Fetched>(
      [clipboard](std::function<void(Fetched)> done) {
        gtk_clipboard_request_targets(clipboard, on_targets, new Request{std::move(done)});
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
