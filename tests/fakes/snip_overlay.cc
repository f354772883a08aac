// The screen-clipping overlay's writes on the X clipboard, started in the background
// by tests/fakes/explorer.exe (which reads the settings below from the environment and
// describes them). Windows 11's overlay writes the clipboard more than once per snip,
// 30 to 90 ms apart, and its own save fails when another program reads or takes the
// clipboard in between; this program writes the same way and says when that happened.
//
// On X nobody opens the clipboard: an owner serves each reader's request. So here
// "busy" is a request for the picture, or another owner taking the clipboard, between
// the first write and the last; a write that holds the clipboard answers requests only
// once its hold is over; a replace gives up the selection before owning it again, an
// add owns it again with one more target. The clipboard manager is a second copy of
// this program (--manager MS FILE) that owns the clipboard with the same picture.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void log(const std::string& line) {
  auto file = env("FAKE_SNIP_LOG");
  if (!file) return;
  std::ofstream(*file, std::ios::app) << line << "\n";
}

std::string stamped(const char* what) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %.6f", what, unix_now());
  return text;
}

// A light background with bands and a stamp, so the picture compresses like a
// screenshot rather than like noise or like a flat colour; each one differs from
// the one before (its first row carries the time). A dense one is noise: a photo or
// a video frame, whose PNG is megabytes that take real time to move and decode.
GdkPixbuf* make_picture(int width, int height, bool dense) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  if (dense) {
    std::uint64_t state = static_cast<std::uint64_t>(g_get_real_time()) * 2654435761u + getpid();
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width * 4; ++x) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        pixels[y * stride + x] = static_cast<guchar>(state >> 24);
      }
    }
    return pixbuf;
  }
  std::vector<guchar> base(static_cast<std::size_t>(width) * 4 + 4096);
  for (std::size_t x = 0; x < base.size(); ++x) base[x] = (x * 3 + (x / 64) * 40) & 0xff;
  for (int y = 0; y < height; ++y) {
    const std::size_t offset = static_cast<std::size_t>((y / 8) % 1024);
    std::copy_n(base.begin() + static_cast<long>(offset), width * 4, pixels + y * stride);
  }
  const std::string stamp = std::to_string(g_get_real_time()) + "-" + std::to_string(getpid());
  std::copy(stamp.begin(), stamp.end(), pixels);
  return pixbuf;
}

std::string encode(GdkPixbuf* pixbuf, const char* type) {
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool png = std::string(type) == "png";
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr,
                                 png ? "compression" : nullptr, "1", nullptr)) {
    return {};
  }
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

struct Write {
  int at = 0;
  bool add = false;
  bool other = false;  // a different picture: the user clipped again
};

std::vector<Write> planned_writes() {
  std::vector<Write> writes;
  const std::string list = env("FAKE_SNIP_WRITES").value_or("0");
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    if (!item.empty()) {
      const bool add = item.back() == '+';
      if (add) item.pop_back();
      const bool other = !item.empty() && item.back() == '!';
      if (other) item.pop_back();
      writes.push_back({std::stoi(item), add, other});
    }
    start = end + 1;
  }
  if (writes.empty()) writes.push_back({});
  return writes;
}

// One owner of the clipboard: the overlay, or the clipboard manager.
struct Owner {
  GtkClipboard* clipboard = nullptr;
  std::string png;
  std::string bmp;
  std::vector<std::string> targets;  // what the clipboard offers now
  bool writing = false;              // between the first write and the last
  bool replacing = false;            // our own write gives up our own selection
  bool owner = false;
  gint64 hold_until = 0;  // monotonic, microseconds
  bool busy_told = false;

  void busy(const char* why) {
    if (!writing || busy_told) return;
    busy_told = true;
    log(std::string("busy ") + why);
  }
};

Owner owner_state;

void deliver(GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
  Owner& o = owner_state;
  o.busy("another program read the clipboard");
  const gint64 wait = o.hold_until - g_get_monotonic_time();
  if (wait > 0) g_usleep(static_cast<gulong>(wait));
  gchar* type = gdk_atom_name(gtk_selection_data_get_target(data));
  const std::string& bytes = std::string(type) == "image/bmp" ? o.bmp : o.png;
  g_free(type);
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                         reinterpret_cast<const guchar*>(bytes.data()),
                         static_cast<gint>(bytes.size()));
}

void cleared(GtkClipboard*, gpointer) {
  Owner& o = owner_state;
  if (o.replacing) return;
  o.owner = false;
  o.busy("another program changed the clipboard");
}

void own(Owner& o) {
  std::vector<GtkTargetEntry> entries;
  for (const auto& target : o.targets) {
    entries.push_back({const_cast<gchar*>(target.c_str()), 0, 0});
  }
  o.replacing = true;
  gtk_clipboard_set_with_data(o.clipboard, entries.data(), static_cast<guint>(entries.size()),
                              deliver, cleared, nullptr);
  o.replacing = false;
  o.owner = true;
}

std::vector<std::string> targets_of(const std::string& formats) {
  std::vector<std::string> targets;
  if (formats.find("png") != std::string::npos) targets.push_back("image/png");
  if (formats.find("bmp") != std::string::npos) targets.push_back("image/bmp");
  return targets;
}

void write(Owner& o, const Write& w, const std::string& formats, const std::string& add) {
  if (w.add) {
    for (const auto& target : targets_of(add)) {
      if (std::find(o.targets.begin(), o.targets.end(), target) == o.targets.end()) {
        o.targets.push_back(target);
      }
    }
  } else {
    // Emptied first, as the overlay's EmptyClipboard: the selection has no owner for a
    // moment, then ours again.
    o.replacing = true;
    gtk_clipboard_clear(o.clipboard);
    o.replacing = false;
    o.targets = targets_of(formats);
  }
  own(o);
  if (auto hold = env("FAKE_SNIP_HOLD")) {
    o.hold_until = g_get_monotonic_time() + static_cast<gint64>(std::stod(*hold) * 1000);
  }
  gdk_display_flush(gdk_display_get_default());
}

// Runs the loop for `ms`, or until `done` says so.
template <typename Done>
void run_for(int ms, Done done) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(ms) * 1000;
  while (g_get_monotonic_time() < end && !done()) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (done()) return;
    g_usleep(500);
  }
}

void run_for(int ms) {
  run_for(ms, [] { return false; });
}

void set_user_text(GtkClipboard* clipboard, const std::string& text) {
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  gdk_display_flush(gdk_display_get_default());
  log("user copied " + text);
}

void copy_text_after_path(Owner& o, const std::string& text) {
  // The path is there once the clipboard offers a text; the user copies a second later.
  for (int i = 0; i < 1000; ++i) {
    if (gtk_clipboard_wait_is_text_available(o.clipboard)) {
      run_for(1000);
      set_user_text(o.clipboard, text);
      run_for(3000);
      return;
    }
    run_for(10);
  }
}

void start_manager(const Owner& o, int after_ms) {
  gchar* file = nullptr;
  const int fd = g_file_open_tmp("snip-manager-XXXXXX.png", &file, nullptr);
  if (fd < 0) return;
  close(fd);
  g_file_set_contents(file, o.png.data(), static_cast<gssize>(o.png.size()), nullptr);
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  const std::string after = std::to_string(after_ms);
  gchar* argv[] = {self, const_cast<gchar*>("--manager"), const_cast<gchar*>(after.c_str()), file,
                   nullptr};
  g_spawn_async(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                nullptr);
  g_free(self);
  g_free(file);
}

// FAKE_SNIP_SIZE_FILE is read at each snip, so one running program can be given
// pictures of several sizes in turn.
std::string picture_size() {
  if (auto file = env("FAKE_SNIP_SIZE_FILE")) {
    std::ifstream in(*file);
    std::string size;
    if (in >> size) return size;
  }
  return env("FAKE_SNIP_SIZE").value_or("640x360");
}

struct Encoded {
  std::string png, bmp;
};

Encoded make_encoded(const std::string& size) {
  const bool dense = env("FAKE_SNIP_PICTURE").value_or("") == "dense";
  GdkPixbuf* picture = make_picture(std::stoi(size.substr(0, size.find('x'))),
                                    std::stoi(size.substr(size.find('x') + 1)), dense);
  Encoded encoded{encode(picture, "png"), encode(picture, "bmp")};
  g_object_unref(picture);
  return encoded;
}

int land() {
  Owner& o = owner_state;
  o.clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  const double delay = std::stod(env("FAKE_SNIP_DELAY").value_or("0.3"));
  const std::string size = picture_size();
  Encoded first_picture = make_encoded(size);
  o.png = std::move(first_picture.png);
  o.bmp = std::move(first_picture.bmp);
  const std::vector<Write> writes = planned_writes();
  // Made before the first write: encoding a large picture takes longer than a gap.
  std::optional<Encoded> other;
  if (std::any_of(writes.begin(), writes.end(), [](const Write& w) { return w.other; })) {
    other = make_encoded(env("FAKE_SNIP_OTHER_SIZE").value_or(size));
  }
  if (auto text = env("FAKE_SNIP_TEXT_DURING")) {
    run_for(static_cast<int>(delay * 500));
    set_user_text(o.clipboard, *text);
    run_for(static_cast<int>(delay * 500));
  } else {
    run_for(static_cast<int>(delay * 1000));
  }

  const std::string formats = env("FAKE_SNIP_FORMATS").value_or("png");
  const std::string add = env("FAKE_SNIP_ADD_FORMATS").value_or("png");
  // The gaps count from the moment the first write is on the clipboard.
  gint64 first = 0;
  for (std::size_t n = 0; n < writes.size(); ++n) {
    if (n > 0) {
      const gint64 at = first + static_cast<gint64>(writes[n].at) * 1000;
      run_for(static_cast<int>((at - g_get_monotonic_time()) / 1000));
    }
    if (writes[n].other && other) {
      o.png = std::move(other->png);
      o.bmp = std::move(other->bmp);
      other.reset();
    }
    write(o, writes[n], formats, add);
    if (n == 0) {
      first = g_get_monotonic_time();
      o.writing = writes.size() > 1;
      log(stamped("landed"));
    }
    log("wrote " + std::to_string(n + 1));
  }
  o.writing = false;
  log(stamped("last"));
  if (auto manager = env("FAKE_SNIP_MANAGER")) start_manager(o, std::stoi(*manager));

  // Serves its picture until another program takes the clipboard.
  run_for(60000, [&] { return !o.owner; });
  if (auto text = env("FAKE_SNIP_TEXT_AFTER")) copy_text_after_path(o, *text);
  log("gone");
  return 0;
}

int manage(int after_ms, const char* file) {
  Owner& o = owner_state;
  o.clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gchar* bytes = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file, &bytes, &size, nullptr)) return 1;
  g_unlink(file);
  o.png.assign(bytes, size);
  g_free(bytes);
  run_for(after_ms);
  o.targets = {"image/png"};
  own(o);
  gdk_display_flush(gdk_display_get_default());
  log("manager wrote");
  run_for(10000, [&] { return !o.owner; });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  if (argc == 4 && std::string(argv[1]) == "--manager") return manage(std::stoi(argv[2]), argv[3]);
  return land();
}
