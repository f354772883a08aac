// The global Alt+S shortcut as an X11 key grab on the root window.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "core/base/services.h"

namespace tovik::gtk {

/// Grabs Alt+S with every Caps Lock / Num Lock combination, so the lock keys do not
/// hide the shortcut. Holding the keys gives one Pressed; letting go gives one
/// Released. Events arrive on the GTK main loop. Construct and destroy on the GTK
/// thread after init_gtk(); the two operations may be called from any thread.
class X11Hotkey final : public HotkeyService {
 public:
  X11Hotkey();
  ~X11Hotkey() override;
  X11Hotkey(const X11Hotkey&) = delete;
  X11Hotkey& operator=(const X11Hotkey&) = delete;

  std::expected<void, std::string> unregister_all() override;
  /// Fails when another X client holds any of the combinations.
  std::expected<void, std::string> register_alt_s(std::function<void(KeyState)> on_event) override;

 private:
  friend struct X11HotkeyFilter;
  std::expected<void, std::string> grab(std::function<void(KeyState)> on_event);
  void ungrab();
  /// True when the key event was this grab's and is consumed.
  bool handle_key(bool press, unsigned keycode, unsigned long window);

  std::function<void(KeyState)> handler_;
  bool grabbed_ = false;
  bool down_ = false;
  bool filtering_ = false;
  unsigned keycode_ = 0;
  unsigned alt_mask_ = 0;
  unsigned lock_masks_[4] = {};
  unsigned long root_ = 0;
};

}  // namespace tovik::gtk
