/*
 * Turns WM_HOTKEY messages from the event loop's window into calls of one stored callback. The
 * public operations run their work through loop_.call, so the flag and the callback change on the
 * thread whose handler reads them; an empty result from that call becomes an error text.
 */
#include "platform/win32/global_hotkey.h"

#include "platform/win32/system_error.h"

namespace tovik::win32 {
namespace {

// An application's own hot key ids lie in 0x0000..0xBFFF.
constexpr int kAltSId = 0x5301;
constexpr UINT kKeyS = 0x53;
const std::string kLoopDidNotAnswer = "the event loop did not answer";

}  // namespace

Win32Hotkey::Win32Hotkey(EventLoop& loop) : loop_(loop) {
  hotkey_messages_ =
      loop_.on_message(WM_HOTKEY, [this](WPARAM id, LPARAM) -> std::optional<LRESULT> {
        if (static_cast<int>(id) != kAltSId || !registered_) return std::nullopt;
        if (on_event_) on_event_(KeyState::Pressed);
        return 0;
      });
}

Win32Hotkey::~Win32Hotkey() { (void)unregister_on_loop(); }

std::expected<void, std::string> Win32Hotkey::unregister_on_loop() {
  if (!registered_) return {};
  // Cleared before the system call: even if UnregisterHotKey fails, a press still queued finds no
  // registration, and a second unregister returns success without doing anything.
  registered_ = false;
  on_event_ = nullptr;
  if (!::UnregisterHotKey(loop_.window(), kAltSId)) return std::unexpected(last_error_message());
  return {};
}

std::expected<void, std::string> Win32Hotkey::unregister_all() {
  using Result = std::expected<void, std::string>;
  return loop_.call<Result>([this] { return unregister_on_loop(); })
      .value_or(std::unexpected(kLoopDidNotAnswer));
}

std::expected<void, std::string> Win32Hotkey::register_alt_s(
    std::function<void(KeyState)> on_event) {
  using Result = std::expected<void, std::string>;
  auto work = [this, on_event = std::move(on_event)]() mutable -> Result {
    (void)unregister_on_loop();
    // The previous registration is already gone here, so a failure leaves neither a hot key nor a
    // callback.
    if (!::RegisterHotKey(loop_.window(), kAltSId, MOD_ALT | MOD_NOREPEAT, kKeyS)) {
      return std::unexpected(last_error_message());
    }
    registered_ = true;
    on_event_ = std::move(on_event);
    return {};
  };
  return loop_.call<Result>(std::move(work)).value_or(std::unexpected(kLoopDidNotAnswer));
}

}  // namespace tovik::win32
