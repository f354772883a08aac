#include "platform/win32/clipboard.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/win32/clipboard_changes.h"
#include "platform/win32/dib_image.h"
#include "platform/win32/handles.h"
#include "platform/win32/png_image.h"
#include "platform/win32/wide.h"

namespace tovik::win32 {
namespace {

// Open for the life of this object, closed whatever path leaves the call; how long it
// was held open goes to `held`, when given.
class OpenClipboardScope {
 public:
  OpenClipboardScope(HWND owner, std::chrono::milliseconds retry_for,
                     std::atomic<std::int64_t>* held = nullptr)
      : held_(held) {
    const auto deadline = std::chrono::steady_clock::now() + retry_for;
    for (;;) {
      if (::OpenClipboard(owner)) {
        open_ = true;
        opened_at_ = std::chrono::steady_clock::now();
        return;
      }
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
  ~OpenClipboardScope() {
    if (!open_) return;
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

// A copy of one format's bytes, taken while the clipboard is open; nothing when the
// owner could not deliver them.
std::optional<std::vector<std::uint8_t>> copy_format(UINT format) {
  const HANDLE data = ::GetClipboardData(format);
  if (!data) return std::nullopt;
  const SIZE_T size = ::GlobalSize(data);
  const void* bytes = ::GlobalLock(data);
  if (!bytes) return std::nullopt;
  std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(bytes),
                                 static_cast<const std::uint8_t*>(bytes) + size);
  ::GlobalUnlock(data);
  return copy;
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
};

// The first bitmap format from `from` on whose data comes.
void fetch_bitmap(std::size_t from, Fetched& fetched) {
  for (std::size_t i = from; i < kNoBitmap; ++i) {
    if (!::IsClipboardFormatAvailable(kBitmapFormats[i])) continue;
    fetched.bitmap_offered = true;
    fetched.bitmap = copy_format(kBitmapFormats[i]);
    if (!fetched.bitmap) continue;
    fetched.bitmap_format = i;
    return;
  }
}

// `from`: the first bitmap format still worth a try (0 on the first look).
Fetched fetch_picture(std::size_t from) {
  static const UINT png_format = ::RegisterClipboardFormatW(L"PNG");
  Fetched fetched;
  if (from == 0 && png_format != 0 && ::IsClipboardFormatAvailable(png_format)) {
    fetched.png = copy_format(png_format);
    if (!fetched.png)
      fetched.png_failure =
          Error{ErrorKind::Other, std::string(Win32Clipboard::kPngDataUnreadable)};
    return fetched;
  }
  fetch_bitmap(from, fetched);
  return fetched;
}

}  // namespace

Win32Clipboard::Win32Clipboard(HWND owner, std::chrono::milliseconds retry_for,
                               ClipboardChanges* changes)
    : owner_(owner), retry_for_(retry_for), changes_(changes) {}

std::expected<RgbaImage, Error> Win32Clipboard::get_image() {
  bool offered = false, delivered = false;
  for (std::size_t from = 0; from < kNoBitmap;) {
    Fetched fetched;
    {
      const OpenClipboardScope clipboard(owner_, retry_for_, &last_read_hold_);
      if (!clipboard.open()) return fail(ErrorKind::Busy, std::string(kHeld));
      fetched = fetch_picture(from);
    }
    if (fetched.png_failure) return std::unexpected(std::move(*fetched.png_failure));
    if (fetched.png) {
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
  std::optional<std::vector<std::uint8_t>> bytes;
  {
    const OpenClipboardScope clipboard(owner_, retry_for_);
    if (!clipboard.open()) return fail(ErrorKind::Busy, std::string(kHeld));
    if (!::IsClipboardFormatAvailable(CF_UNICODETEXT)) {
      return fail(ErrorKind::Other, std::string(kEmpty));
    }
    bytes = copy_format(CF_UNICODETEXT);
  }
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
