/*
 * Supplies the main window's fixed description as a single compile-time constant; each call
 * returns a reference to that same object, which stays valid for the whole run and needs no
 * locking.
 */
#include "main_window.h"

namespace tovik {

const WindowDescription& main_window_description() {
  static constexpr WindowDescription window{
      .label = "main",
      .title = "tovik",
      .width = 320,
      .height = 156,
      .min_width = 280,
      .min_height = 116,
      .resizable = false,
      .maximizable = true,
      .minimizable = true,
      .closable = true,
      .decorations = false,
      .transparent = false,
      .shadow = true,
      .always_on_top = false,
      .skip_taskbar = true,
      .visible = true,
      .focused = true,
      .drag_drop_handling = false,
      .zoom_hotkeys = false,
  };
  return window;
}

}  // namespace tovik
