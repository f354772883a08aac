// The native status card: what the HUD shows when no web view can be had (no
// WebView2 Runtime; always so under Wine), and until the page is there. Phase,
// message, last path and error as the page shows them, and a line that says why the
// page is missing. Each text is a child control with its window text, so screen
// readers and other programs read the card the usual way.
#pragma once

#include <windows.h>

#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/page/status_card_text.h"
#include "platform/win32/handles.h"
#include "platform/win32/hud_window.h"

namespace tovik::win32 {

/// The card's text controls by their control id: what GetDlgItem and other programs
/// (screen readers, the end-to-end tests) find them by.
enum class CardControl : int {
  Title = 101,
  Version,
  Phase,
  Message,
  PathLabel,
  Path,
  ErrorLabel,
  Error,
  Notice,
};

class StatusCard {
 public:
  /// Builds the card's controls on the HUD window. Loop thread only, as is all else.
  static std::expected<std::unique_ptr<StatusCard>, std::string> create(HudWindow& hud,
                                                                        const std::string& version);
  ~StatusCard();
  StatusCard(const StatusCard&) = delete;
  StatusCard& operator=(const StatusCard&) = delete;

  void render(const CardText& text);
  /// The line under the card; empty hides it.
  void set_notice(const std::string& notice);
  /// Hidden while the web view shows the page.
  void set_visible(bool visible);
  /// Places the controls again (DPI or size change).
  void layout();
  /// The HUD window's messages the card paints and colours with.
  std::optional<LRESULT> handle(UINT message, WPARAM wparam, LPARAM lparam);

 private:
  struct Font;
  explicit StatusCard(HudWindow& hud);
  HWND control(CardControl id) const;
  void make_fonts();
  void paint();
  void draw(const DRAWITEMSTRUCT& item);
  void show_lower_rows();

  HudWindow& hud_;
  bool visible_ = true;
  bool error_shown_ = false;
  std::string phase_key_ = "idle";
  int font_scale_ = 0;  ///< the scale the fonts were made for
  std::array<HWND, 9> controls_{};
  std::unique_ptr<Font> fonts_;
};

}  // namespace tovik::win32
