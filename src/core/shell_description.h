// The program's static description, the same in every build, and what a desktop
// shell is built from: the product's identity, the HUD window, its icon, the page it
// serves with its content policy and origins, and what the page may call. Every
// desktop layer takes this one description.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "page_files.h"
#include "page_policy.h"
#include "services.h"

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
};

/// The product's window, identity, embedded page, content policy (naming `origins`)
/// and permissions. `files` must outlive every shell built from the description.
ShellDescription product_shell_description(const EmbeddedFiles& files,
                                           const ShellOrigins& origins = custom_scheme_origins());

}  // namespace tovik
