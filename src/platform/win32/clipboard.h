// The Windows clipboard: pictures in the format registered as "PNG" or as a
// device-independent bitmap, text as CF_UNICODETEXT.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/services.h"

namespace tovik::win32 {

class ClipboardChanges;

/// Each call opens the clipboard, does its one read or write and closes it again.
/// While another program holds it open, opening is retried for `retry_for`, then
/// the call fails with kHeld; a read that another opener broke into (Wine lets one
/// without a window take the clipboard from another without one) is done again within
/// the same bound. Callable from any thread.
class Win32Clipboard final : public ClipboardService {
 public:
  static constexpr std::string_view kEmpty = kClipboardEmptyText;
  static constexpr std::string_view kNotConvertible = kClipboardNotConvertibleText;
  static constexpr std::string_view kHeld = kClipboardHeldText;
  static constexpr std::string_view kImageDataUnreadable =
      "Unknown error while interacting with the clipboard: failed to read clipboard image data";
  static constexpr std::string_view kPngDataUnreadable =
      "Unknown error while interacting with the clipboard: failed to read clipboard PNG data";
  static constexpr std::string_view kTextNotPlaced =
      "Could not place the specified text to the clipboard";

  /// `owner` becomes the clipboard's owner when text is set (a window of this
  /// program; null leaves the clipboard without one).
  /// `changes`, when given, wakes `wait_for_change` at each change; it must outlive
  /// the clipboard.
  explicit Win32Clipboard(HWND owner = nullptr,
                          std::chrono::milliseconds retry_for = std::chrono::milliseconds(200),
                          ClipboardChanges* changes = nullptr);

  /// "PNG" when present, else CF_DIBV5, else CF_DIB; none of them is NoPicture
  /// (kEmpty). Data that does not decode completely is NotConvertible
  /// (kNotConvertible); no partial picture is returned. A format that is listed but
  /// whose data does not come is NotConvertible (kImageDataUnreadable) for the bitmaps
  /// and Other (kPngDataUnreadable) for "PNG"; a clipboard held open is Busy (kHeld).
  std::expected<RgbaImage, Error> get_image() override;
  /// The pictures that `get_image` does not read: CF_ENHMETAFILE, CF_METAFILEPICT and
  /// CF_TIFF by those names, and the registered formats of the names that programs
  /// give pictures ("JFIF", "GIF", "image/jpeg", ...) as they were registered. Empty
  /// when the clipboard stays held.
  std::vector<std::string> unreadable_picture_formats() override;
  /// Empties the clipboard and stores the text as CF_UNICODETEXT, with none of the
  /// formats that keep text out of the clipboard history or the cloud clipboard. A
  /// clipboard held open is Busy (kHeld); text that is not UTF-8 (kNotConvertible) and
  /// a clipboard that does not take the text (kTextNotPlaced) are Other.
  std::expected<void, Error> set_text(const std::string& utf8) override;
  /// CF_UNICODETEXT as UTF-8; kEmpty when the clipboard holds no text.
  std::expected<std::string, Error> get_text() override;
  /// GetClipboardSequenceNumber.
  std::uint32_t change_count() override;
  /// Woken by WM_CLIPBOARDUPDATE when change notices were given; else waits `max_wait`.
  bool wait_for_change(std::uint32_t seen, std::chrono::milliseconds max_wait) override;

  /// How long the last `get_image` that opened the clipboard held it open: other
  /// programs (the overlay among them) cannot write it meanwhile.
  std::chrono::microseconds last_read_hold() const;

 private:
  HWND owner_;
  std::chrono::milliseconds retry_for_;
  ClipboardChanges* changes_;
  std::atomic<std::int64_t> last_read_hold_{0};
};

}  // namespace tovik::win32
