// The HUD window as every shell builds it: size, style and behaviour.
#pragma once

#include <string_view>

namespace tovik {

struct WindowDescription {
  std::string_view label;
  std::string_view title;
  int width, height;  ///< logical pixels
  int min_width, min_height;
  bool resizable, maximizable, minimizable, closable;
  bool decorations, transparent, shadow;
  bool always_on_top, skip_taskbar, visible, focused;
  bool drag_drop_handling, zoom_hotkeys;
};
const WindowDescription& main_window_description();

}  // namespace tovik
