// The global Alt+S shortcut through RegisterHotKey on the event loop's window.
#pragma once

#include "core/base/services.h"
#include "platform/win32/event_loop.h"

namespace tovik::win32 {

/// MOD_NOREPEAT: holding the keys gives one press. Windows reports no release of a
/// hot key, so only KeyState::Pressed is ever delivered, on the loop thread.
/// Construct and destroy on the loop thread; the operations may be called from any.
class Win32Hotkey final : public HotkeyService {
 public:
  explicit Win32Hotkey(EventLoop& loop);
  ~Win32Hotkey() override;
  Win32Hotkey(const Win32Hotkey&) = delete;
  Win32Hotkey& operator=(const Win32Hotkey&) = delete;

  std::expected<void, std::string> unregister_all() override;
  /// Fails with the system's text when another program holds Alt+S.
  std::expected<void, std::string> register_alt_s(std::function<void(KeyState)> on_event) override;

 private:
  std::expected<void, std::string> unregister_on_loop();

  EventLoop& loop_;
  EventLoop::Subscription hotkey_messages_;
  std::function<void(KeyState)> on_event_;
  bool registered_ = false;
};

}  // namespace tovik::win32
