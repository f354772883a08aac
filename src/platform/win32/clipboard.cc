#include "platform/win32/clipboard.h"

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/win32/clipboard_changes.h"
#include "platform/win32/dib_image.h"
#include "platform/win32/handles.h"
#include "platform/win32/png_image.h"
#include "platform/win32/wide.h"

namespace tovik::win32 {
namespace {

using Deadline = std::chrono::steady_clock::time_point;

constexpr auto kRetryPause = std::chrono::milliseconds(10);

// Open for the life of this object, closed whatever path leaves the call.
class OpenClipboardScope {
 public:
  OpenClipboardScope(HWND owner, Deadline deadline) {
    for (;;) {
      if (::OpenClipboard(owner)) {
        open_ = true;
        return;
      }
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(kRetryPause);
    }
  }
  OpenClipboardScope(HWND owner, std::chrono::milliseconds retry_for)
      : OpenClipboardScope(owner, std::chrono::steady_clock::now() + retry_for) {}
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
  ~OpenClipboardScope() {
    // Fails harmlessly when another thread took the clipboard over from us.
    if (open_) ::CloseClipboard();
  }
  bool open() const { return open_; }

 private:
  bool open_ = false;
};

// One format's bytes, copied while the clipboard is open.
struct Copied {
  std::optional<std::vector<std::uint8_t>> bytes;  ///< nothing: the owner did not deliver
  /// The clipboard was no longer open for us when the data was asked for. Wine lets a
  /// second opener without a window take over a clipboard that the first one opened
  /// without a window too (two copies of --save-clipboard started together do that);
  /// the data then refuses the first. That is the clipboard being busy, not the owner
  /// failing to deliver.
  bool taken_over = false;
};

Copied copy_format(UINT format) {
  ::SetLastError(ERROR_SUCCESS);
  const HANDLE data = ::GetClipboardData(format);
  if (!data) return {.taken_over = ::GetLastError() == ERROR_CLIPBOARD_NOT_OPEN};
  const SIZE_T size = ::GlobalSize(data);
  const void* bytes = ::GlobalLock(data);
  if (!bytes) return {};
  std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(bytes),
                                 static_cast<const std::uint8_t*>(bytes) + size);
  ::GlobalUnlock(data);
  return {.bytes = std::move(copy)};
}

// What was read while the clipboard was open: PNG bytes to decode after closing it,
// or the decoded bitmap (cheap enough to decode in place), or the failure text.
struct Fetched {
  std::optional<std::vector<std::uint8_t>> png;
  std::expected<RgbaImage, Error> bitmap = std::unexpected(Error{});
  bool taken_over = false;  ///< the read must be done again (see Copied)
};

// CF_DIBV5 first, then CF_DIB. The system offers each one synthesised from the other,
// and its synthesis can fail where the original would decode: a bitmap format that
// does not come or does not decode falls back to the next.
Fetched read_bitmap() {
  bool offered = false, delivered = false;
  for (const UINT format : {UINT{CF_DIBV5}, UINT{CF_DIB}}) {
    if (!::IsClipboardFormatAvailable(format)) continue;
    offered = true;
    auto copied = copy_format(format);
    if (copied.taken_over) return {.taken_over = true};
    if (!copied.bytes) continue;
    delivered = true;
    if (auto image = decode_dib(*copied.bytes)) return {.bitmap = std::move(*image)};
  }
  if (!offered) return {.bitmap = fail(ErrorKind::NoPicture, std::string(Win32Clipboard::kEmpty))};
  return {.bitmap = fail(ErrorKind::NotConvertible,
                         std::string(delivered ? Win32Clipboard::kNotConvertible
                                               : Win32Clipboard::kImageDataUnreadable))};
}

Fetched fetch_picture() {
  static const UINT png_format = ::RegisterClipboardFormatW(L"PNG");
  if (png_format != 0 && ::IsClipboardFormatAvailable(png_format)) {
    auto copied = copy_format(png_format);
    if (copied.taken_over) return {.taken_over = true};
    if (!copied.bytes) {
      return {.bitmap = fail(ErrorKind::Other, std::string(Win32Clipboard::kPngDataUnreadable))};
    }
    return {.png = std::move(copied.bytes)};
  }
  return read_bitmap();
}

// Names that programs register for a picture in a format of its own; compared
// without regard to case, as the system compares registered names.
bool names_a_picture(std::wstring_view name) {
  std::wstring lower(name);
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  // "image/png" too: only the format registered as "PNG" is read.
  if (lower.starts_with(L"image/")) return true;
  static constexpr std::wstring_view kPictureNames[] = {
      L"jfif", L"jpeg", L"jpg", L"gif", L"tiff", L"tif", L"bmp", L"webp", L"heic", L"avif",
  };
  for (const std::wstring_view picture : kPictureNames) {
    if (lower == picture) return true;
  }
  return false;
}

// What the clipboard offers as a picture that `fetch_picture` does not read; the
// clipboard is open.
std::vector<std::string> list_unreadable_pictures() {
  struct Standard {
    UINT format;
    const char* name;
  };
  static constexpr Standard kStandard[] = {
      {CF_ENHMETAFILE, "CF_ENHMETAFILE"},
      {CF_METAFILEPICT, "CF_METAFILEPICT"},
      {CF_TIFF, "CF_TIFF"},
  };
  std::vector<std::string> found;
  for (UINT format = ::EnumClipboardFormats(0); format != 0;
       format = ::EnumClipboardFormats(format)) {
    for (const Standard& standard : kStandard) {
      if (standard.format == format) found.emplace_back(standard.name);
    }
    wchar_t name[256];
    const int length = ::GetClipboardFormatNameW(format, name, 256);
    if (length <= 0 || !names_a_picture({name, static_cast<std::size_t>(length)})) continue;
    if (auto utf8 = narrow(std::wstring(name, static_cast<std::size_t>(length)))) {
      found.push_back(std::move(*utf8));
    }
  }
  return found;
}

}  // namespace

Win32Clipboard::Win32Clipboard(HWND owner, std::chrono::milliseconds retry_for,
                               ClipboardChanges* changes)
    : owner_(owner), retry_for_(retry_for), changes_(changes) {}

std::expected<RgbaImage, Error> Win32Clipboard::get_image() {
  // A read that another opener broke into is done again, within the same bound as
  // the wait for the clipboard to open.
  const Deadline deadline = std::chrono::steady_clock::now() + retry_for_;
  Fetched fetched;
  for (;;) {
    {
      const OpenClipboardScope clipboard(owner_, deadline);
      if (!clipboard.open()) return fail(ErrorKind::Busy, std::string(kHeld));
      fetched = fetch_picture();
    }
    if (!fetched.taken_over) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(ErrorKind::Busy, std::string(kHeld));
    }
    std::this_thread::sleep_for(kRetryPause);
  }
  if (!fetched.png) return std::move(fetched.bitmap);
  // Decoded once the clipboard is closed again: other programs need not wait for it.
  auto image = decode_png(*fetched.png);
  if (!image) return fail(ErrorKind::NotConvertible, std::string(kNotConvertible));
  return std::move(*image);
}

std::vector<std::string> Win32Clipboard::unreadable_picture_formats() {
  const OpenClipboardScope clipboard(owner_, retry_for_);
  if (!clipboard.open()) return {};
  return list_unreadable_pictures();
}

std::expected<void, Error> Win32Clipboard::set_text(const std::string& utf8) {
  auto text = widen(utf8);
  if (!text) return fail(ErrorKind::Other, std::string(kNotConvertible));
  const std::size_t bytes = (text->size() + 1) * sizeof(wchar_t);
  UniqueGlobal memory(::GlobalAlloc(GMEM_MOVEABLE, bytes));
  if (!memory) return fail(ErrorKind::Other, std::string(kTextNotPlaced));
  void* target = ::GlobalLock(memory.get());
  if (!target) return fail(ErrorKind::Other, std::string(kTextNotPlaced));
  std::memcpy(target, text->c_str(), bytes);
  ::GlobalUnlock(memory.get());

  const OpenClipboardScope clipboard(owner_, retry_for_);
  if (!clipboard.open()) return fail(ErrorKind::Busy, std::string(kHeld));
  if (!::EmptyClipboard()) return fail(ErrorKind::Other, std::string(kTextNotPlaced));
  if (!::SetClipboardData(CF_UNICODETEXT, memory.get())) {
    return fail(ErrorKind::Other, std::string(kTextNotPlaced));
  }
  memory.release();  // the system owns it now
  return {};
}

std::expected<std::string, Error> Win32Clipboard::get_text() {
  const Deadline deadline = std::chrono::steady_clock::now() + retry_for_;
  Copied copied;
  for (;;) {
    {
      const OpenClipboardScope clipboard(owner_, deadline);
      if (!clipboard.open()) return fail(ErrorKind::Busy, std::string(kHeld));
      if (!::IsClipboardFormatAvailable(CF_UNICODETEXT)) {
        return fail(ErrorKind::Other, std::string(kEmpty));
      }
      copied = copy_format(CF_UNICODETEXT);
    }
    if (!copied.taken_over) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(ErrorKind::Busy, std::string(kHeld));
    }
    std::this_thread::sleep_for(kRetryPause);
  }
  const auto& bytes = copied.bytes;
  if (!bytes) return fail(ErrorKind::Other, std::string(kNotConvertible));
  std::wstring text(bytes->size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), bytes->data(), text.size() * sizeof(wchar_t));
  // The block may be larger than the text: it ends at the first terminator.
  text.resize(std::wcslen(text.c_str()));
  auto utf8 = narrow(text);
  if (!utf8) return fail(ErrorKind::Other, std::string(kNotConvertible));
  return std::move(*utf8);
}

std::uint32_t Win32Clipboard::change_count() { return ::GetClipboardSequenceNumber(); }

bool Win32Clipboard::wait_for_change(std::uint32_t seen, std::chrono::milliseconds max_wait) {
  if (changes_) return changes_->wait(seen, max_wait);
  return ClipboardService::wait_for_change(seen, max_wait);
}

}  // namespace tovik::win32
