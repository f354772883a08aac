// The system clipboard (the X CLIPBOARD selection) through GTK.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/services.h"

typedef struct _GtkClipboard GtkClipboard;

namespace tovik::gtk {

/// Reads pictures and writes text. Every call may come from any thread: the work is
/// done on the GTK main loop and waited for at most `bound`, so a clipboard owner
/// that never answers cannot hold a capture. Construct and destroy on the GTK thread
/// after init_gtk().
class GtkClipboardService final : public ClipboardService {
 public:
  static constexpr std::string_view kEmpty = kClipboardEmptyText;
  static constexpr std::string_view kNotConvertible = kClipboardNotConvertibleText;
  static constexpr std::string_view kHeld = kClipboardHeldText;

  explicit GtkClipboardService(std::chrono::milliseconds bound = std::chrono::seconds(2));
  ~GtkClipboardService() override;
  GtkClipboardService(const GtkClipboardService&) = delete;
  GtkClipboardService& operator=(const GtkClipboardService&) = delete;

  /// Prefers image/png, decoded by the PNG library's decoder; otherwise any image
  /// type that GdkPixbuf decodes. No image type is NoPicture (kEmpty); a picture whose
  /// data does not come or does not decode completely (truncated, corrupt) is
  /// NotConvertible (kNotConvertible); a GTK loop that does not answer is Busy (kHeld).
  std::expected<RgbaImage, Error> get_image() override;
  /// The selection's image targets that neither the PNG decoder nor GdkPixbuf reads.
  std::vector<std::string> unreadable_picture_formats() override;
  /// Stores UTF-8 text, and hands it to a clipboard manager when one runs. Text that
  /// is not UTF-8 is Other (kNotConvertible); a GTK loop that does not answer is Busy
  /// (kHeld).
  std::expected<void, Error> set_text(const std::string& utf8) override;
  /// The selection's text in any of the text targets GTK knows; kEmpty without one.
  std::expected<std::string, Error> get_text() override;
  /// Counts owner changes of the selection (starts at 1); 0 when the X server cannot
  /// report them.
  std::uint32_t change_count() override;
  /// Woken by the owner-change notices that the GTK thread receives; do not call it
  /// on that thread.
  bool wait_for_change(std::uint32_t seen, std::chrono::milliseconds max_wait) override;

 private:
  static void on_owner_change(GtkClipboard*, void* event, void* self);

  GtkClipboard* clipboard_ = nullptr;
  std::chrono::milliseconds bound_;
  bool counting_ = false;
  unsigned long owner_change_handler_ = 0;
  std::atomic<std::uint32_t> changes_{1};
  std::mutex change_mutex_;
  std::condition_variable changed_;
};

}  // namespace tovik::gtk
