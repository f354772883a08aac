#include "platform/win32/clipboard.h"

#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "platform/win32/dib_image.h"
#include "platform/win32/handles.h"
#include "platform/win32/png_image.h"
#include "platform/win32/wide.h"

namespace tovik::win32 {
namespace {

// Open for the life of this object, closed whatever path leaves the call.
class OpenClipboardScope {
 public:
  OpenClipboardScope(HWND owner, std::chrono::milliseconds retry_for) {
    const auto deadline = std::chrono::steady_clock::now() + retry_for;
    for (;;) {
      if (::OpenClipboard(owner)) {
        open_ = true;
        return;
      }
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
  ~OpenClipboardScope() {
    if (open_) ::CloseClipboard();
  }
  bool open() const { return open_; }

 private:
  bool open_ = false;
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

struct Fetched {
  bool png = false;
  std::vector<std::uint8_t> bytes;
};

std::expected<Fetched, std::string> fetch_picture() {
  static const UINT png_format = ::RegisterClipboardFormatW(L"PNG");
  if (png_format != 0 && ::IsClipboardFormatAvailable(png_format)) {
    auto bytes = copy_format(png_format);
    if (!bytes) return std::unexpected(std::string(Win32Clipboard::kPngDataUnreadable));
    return Fetched{true, std::move(*bytes)};
  }
  for (const UINT format : {UINT{CF_DIBV5}, UINT{CF_DIB}}) {
    if (!::IsClipboardFormatAvailable(format)) continue;
    auto bytes = copy_format(format);
    if (!bytes) return std::unexpected(std::string(Win32Clipboard::kImageDataUnreadable));
    return Fetched{false, std::move(*bytes)};
  }
  return std::unexpected(std::string(Win32Clipboard::kEmpty));
}

}  // namespace

Win32Clipboard::Win32Clipboard(HWND owner, std::chrono::milliseconds retry_for)
    : owner_(owner), retry_for_(retry_for) {}

std::expected<RgbaImage, std::string> Win32Clipboard::get_image() {
  std::expected<Fetched, std::string> fetched;
  {
    const OpenClipboardScope clipboard(owner_, retry_for_);
    if (!clipboard.open()) return std::unexpected(std::string(kHeld));
    fetched = fetch_picture();
  }
  // Decoded after the clipboard is closed again: other programs need not wait for it.
  if (!fetched) return std::unexpected(fetched.error());
  const std::span<const std::uint8_t> bytes(fetched->bytes);
  auto image = fetched->png ? decode_png(bytes) : decode_dib(bytes);
  if (!image) return std::unexpected(std::string(kNotConvertible));
  return image;
}

std::expected<void, std::string> Win32Clipboard::set_text(const std::string& utf8) {
  auto text = widen(utf8);
  if (!text) return std::unexpected(std::string(kNotConvertible));
  const std::size_t bytes = (text->size() + 1) * sizeof(wchar_t);
  UniqueGlobal memory(::GlobalAlloc(GMEM_MOVEABLE, bytes));
  if (!memory) return std::unexpected(std::string(kTextNotPlaced));
  void* target = ::GlobalLock(memory.get());
  if (!target) return std::unexpected(std::string(kTextNotPlaced));
  std::memcpy(target, text->c_str(), bytes);
  ::GlobalUnlock(memory.get());

  const OpenClipboardScope clipboard(owner_, retry_for_);
  if (!clipboard.open()) return std::unexpected(std::string(kHeld));
  if (!::EmptyClipboard()) return std::unexpected(std::string(kTextNotPlaced));
  if (!::SetClipboardData(CF_UNICODETEXT, memory.get())) {
    return std::unexpected(std::string(kTextNotPlaced));
  }
  memory.release();  // the system owns it now
  return {};
}

std::uint32_t Win32Clipboard::change_count() { return ::GetClipboardSequenceNumber(); }

}  // namespace tovik::win32
