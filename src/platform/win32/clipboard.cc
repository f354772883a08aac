#include "platform/win32/clipboard.h"

#include <atomic>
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

// Open for the life of this object, closed whatever path leaves the call; how long it
// was held open goes to `held`, when given.
class OpenClipboardScope {
 public:
  OpenClipboardScope(HWND owner, Deadline deadline, std::atomic<std::int64_t>* held = nullptr)
      : held_(held) {
    for (;;) {
      if (::OpenClipboard(owner)) {
        open_ = true;
        opened_at_ = std::chrono::steady_clock::now();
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
    if (!open_) return;
    // Fails harmlessly when another thread took the clipboard over from us.
    ::CloseClipboard();
    if (held_) {
      held_->store(std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - opened_at_)
                       .count());
    }
  }
  bool open() const { return open_; }

 private:
  bool open_ = false;
  std::atomic<std::int64_t>* held_;
  std::chrono::steady_clock::time_point opened_at_{};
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

// CF_DIBV5 first, then CF_DIB. The system offers each one synthesised from the other,
// and its synthesis can fail where the original would decode: a bitmap format that
// does not come or does not decode falls back to the next.
constexpr UINT kBitmapFormats[] = {CF_DIBV5, CF_DIB};
constexpr std::size_t kNoBitmap = std::size(kBitmapFormats);

// What was copied while the clipboard was open, to decode once it is closed: the
// overlay, or any other program, may want to write it meanwhile.
struct Fetched {
  std::optional<std::vector<std::uint8_t>> png;
  std::optional<Error> png_failure;
  std::optional<std::vector<std::uint8_t>> bitmap;
  std::size_t bitmap_format = kNoBitmap;  ///< which of kBitmapFormats `bitmap` holds
  bool bitmap_offered = false;
  bool taken_over = false;  ///< the read must be done again (see Copied)
};

// The first bitmap format from `from` on whose data comes.
void fetch_bitmap(std::size_t from, Fetched& fetched) {
  for (std::size_t i = from; i < kNoBitmap; ++i) {
    if (!::IsClipboardFormatAvailable(kBitmapFormats[i])) continue;
    fetched.bitmap_offered = true;
    Copied copied = copy_format(kBitmapFormats[i]);
    if (copied.taken_over) {
      fetched.taken_over = true;
      return;
    }
    if (!copied.bytes) continue;
    fetched.bitmap = std::move(copied.bytes);
    fetched.bitmap_format = i;
    return;
  }
}

// `from`: the first bitmap format still worth a try (0 on the first look).
Fetched fetch_picture(std::size_t from) {
  static const UINT png_format = ::RegisterClipboardFormatW(L"PNG");
  Fetched fetched;
  if (from == 0 && png_format != 0 && ::IsClipboardFormatAvailable(png_format)) {
    Copied copied = copy_format(png_format);
    fetched.taken_over = copied.taken_over;
    fetched.png = std::move(copied.bytes);
    if (!fetched.png && !fetched.taken_over) {
      fetched.png_failure =
          Error{ErrorKind::Other, std::string(Win32Clipboard::kPngDataUnreadable)};
    }
    return fetched;
  }
  fetch_bitmap(from, fetched);
  return fetched;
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
  bool offered = false, delivered = false;
  for (std::size_t from = 0; from < kNoBitmap;) {
    Fetched fetched;
    {
      const OpenClipboardScope clipboard(owner_, deadline, &last_read_hold_);
      if (!clipboard.open()) return fail(ErrorKind::Busy, std::string(kHeld));
      fetched = fetch_picture(from);
    }
    if (fetched.taken_over) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return fail(ErrorKind::Busy, std::string(kHeld));
      }
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    if (fetched.png_failure) return std::unexpected(std::move(*fetched.png_failure));
    if (fetched.png) {
      // Decoded once the clipboard is closed again: other programs need not wait for it.
      auto image = decode_png(*fetched.png);
      if (!image) return fail(ErrorKind::NotConvertible, std::string(kNotConvertible));
      return std::move(*image);
    }
    offered = offered || fetched.bitmap_offered;
    if (!fetched.bitmap) break;
    delivered = true;
    if (auto image = decode_dib(*fetched.bitmap)) return std::move(*image);
    // Rare: a synthesised bitmap that does not decode. The next format is fetched in
    // a look of its own rather than copied beside the first on every read.
    from = fetched.bitmap_format + 1;
  }
  if (!offered) return fail(ErrorKind::NoPicture, std::string(kEmpty));
  return fail(ErrorKind::NotConvertible,
              std::string(delivered ? kNotConvertible : kImageDataUnreadable));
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

std::chrono::microseconds Win32Clipboard::last_read_hold() const {
  return std::chrono::microseconds(last_read_hold_.load());
}

bool Win32Clipboard::wait_for_change(std::uint32_t seen, std::chrono::milliseconds max_wait) {
  if (changes_) return changes_->wait(seen, max_wait);
  return ClipboardService::wait_for_change(seen, max_wait);
}

}  // namespace tovik::win32
