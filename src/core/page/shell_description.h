// The program's static description, the same in every build, and what a desktop
// shell is built from: the product's identity, the HUD window, its icon, the page it
// serves with its content policy and origins, and what the page may call. Every
// desktop layer takes this one description.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/services.h"
#include "page/page_files.h"
#include "page/page_policy.h"

namespace tovik {

// The program's identity: its name, the version the build gives it, the identifier
// its settings folder is named after, and what it is.
struct AppIdentity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view description;
  std::string_view author;
};
const AppIdentity& app_identity();

/// How long a hidden page stays awake by default.
inline constexpr std::chrono::milliseconds kPageRestDelay{10000};

/// The page's own background, "#rrggbb": what a web view paints before the page has
/// and what a native card stands on. The page's style takes it from this line when the
/// page is built (web/vite.config.js reads it), so the three never differ.
inline constexpr std::string_view kPageBackground = "#0e1117";

struct RgbColour {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const RgbColour&) const = default;
};

/// A colour written "#rrggbb" (either case); black for anything else.
constexpr RgbColour rgb_colour(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() != 7 || text[0] != '#') return {};
  int values[3]{};
  for (int i = 0; i < 3; ++i) {
    const int high = digit(text[1 + 2 * i]), low = digit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return {};
    values[i] = high * 16 + low;
  }
  return {std::uint8_t(values[0]), std::uint8_t(values[1]), std::uint8_t(values[2])};
}

// The HUD window as every shell builds it: size, style and behaviour.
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

/// Where the shell's page comes from, and what the page may do.
struct ShellPage {
  /// Answers a request path on the page origin (still percent-encoded).
  std::function<WebAsset(std::string_view request_path)> serve;
  /// The Content-Security-Policy header of an HTML response, given a fresh nonce.
  std::function<std::string(const WebAsset& asset, std::string_view nonce)> policy;
  /// Whether the page may call this shell operation ("app.version", "event.listen").
  std::function<bool(std::string_view operation)> may_call;
};

struct ShellDescription {
  WindowDescription window{};
  std::string product_name;
  std::string version;
  RgbaImage icon;  ///< the window icon; width 0 for none
  ShellPage page;
  /// Where the webview serves the page from, and the sources its content policy
  /// names: the layer's choice (a custom scheme, a virtual host), one for the whole
  /// shell. Requests, navigations and messages are judged against `origins.page`.
  ShellOrigins origins = custom_scheme_origins();
  std::string start_path = "/";  ///< loaded as origins.page + start_path
  bool developer_tools = false;
  /// The page's background (kPageBackground).
  RgbColour background = rgb_colour(kPageBackground);
  /// How long the hidden page stays awake before it is put to sleep (TOVIK_PAGE_REST_MS,
  /// read once as the program starts).
  std::chrono::milliseconds page_rest = kPageRestDelay;
};

/// The product's window, identity, embedded page, content policy (naming `origins`)
/// and permissions. `files` must outlive every shell built from the description.
ShellDescription product_shell_description(const EmbeddedFiles& files,
                                           const ShellOrigins& origins = custom_scheme_origins());

}  // namespace tovik
