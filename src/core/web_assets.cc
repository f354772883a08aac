/*
 * Answers page requests from the embedded files, builds the content policy and decides which shell
 * operations the page may call. A request path is percent-decoded and looked up, with index.html
 * as the fallback; the script hash source found with the file then goes into the policy for that
 * HTML response. Both policy functions start from the same directive list, so they differ only in
 * script-src. Shell operations are checked against an allow list of full names and families, and
 * whatever matches neither is refused.
 */
#include "web_assets.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace tovik {
namespace {

constexpr std::string_view kIndexPath = "/index.html";

struct MediaType {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array kMediaTypes{
    MediaType{".html", "text/html"},        MediaType{".js", "text/javascript"},
    MediaType{".css", "text/css"},          MediaType{".svg", "image/svg+xml"},
    MediaType{".png", "image/png"},         MediaType{".ico", "image/x-icon"},
    MediaType{".json", "application/json"},
};

// Compares the end of the path, case included. No listed extension is the ending of another
// (".json" does not end in ".js"), so the table's order does not matter; keep that in mind when
// adding one.
std::string_view media_type_of(std::string_view path) {
  for (const MediaType& m : kMediaTypes) {
    if (path.ends_with(m.extension)) return m.type;
  }
  return "application/octet-stream";
}

// Returns -1 for anything but a hex digit, so callers must test the sign before using the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' not followed by two hex digits stays as it is; such a path is simply not
// embedded and gets index.html.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound keeps both digits inside the text, so a trailing "%2" is copied unchanged.
    // Decoding is a single pass: "%252e" becomes "%2e" and not ".".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      // "%2e" gives 2 * 16 + 14 = 46, a dot.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The name is a view and must refer to lasting text, here literals. The sources own their text
// because some, such as the nonce, are put together at run time.
struct Directive {
  std::string_view name;
  std::vector<std::string> sources;
};

std::vector<std::string> sources(std::vector<std::string> fixed,
                                 const std::vector<std::string_view>& more) {
  for (std::string_view source : more) fixed.emplace_back(source);
  return fixed;
}

// Builds a new list on each call, so a caller may extend its own without changing later policies.
// The order here is the order in the policy text.
std::vector<Directive> policy_directives(const ShellOrigins& origins) {
  return {
      {"default-src", {"'self'"}},
      {"img-src", sources({"'self'", "data:", "blob:"}, origins.image_sources)},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"script-src", {"'self'"}},
      {"connect-src", sources({"'self'"}, origins.connect_sources)},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
  };
}

// Gives "default-src 'self'; img-src 'self' data: blob: ..." with the separator only between
// directives.
std::string policy_text(const std::vector<Directive>& directives) {
  std::string text;
  for (const Directive& d : directives) {
    if (!text.empty()) text += "; ";
    text += d.name;
    for (const std::string& source : d.sources) text += " " + source;
  }
  return text;
}

// The page's grant: the shell's default set for an application page. Everything
// that moves, resizes, drags, shows, hides, focuses, closes or restyles the window,
// every global shortcut and every window or webview creation stays out.
constexpr std::array<std::string_view, 31> kGrantedOperations{
    "app.name",
    "app.version",
    "app.identifier",
    "event.listen",
    "event.unlisten",
    "event.emit",
    "event.emit_to",
    "window.position",
    "window.size",
    "window.scale_factor",
    "window.title",
    "window.theme",
    "window.monitors",
    "window.current_monitor",
    "window.primary_monitor",
    "window.cursor_position",
    "window.is_visible",
    "window.is_focused",
    "window.is_enabled",
    "window.is_maximized",
    "window.is_minimized",
    "window.is_fullscreen",
    "window.is_decorated",
    "window.is_resizable",
    "window.is_maximizable",
    "window.is_minimizable",
    "window.is_closable",
    "window.is_always_on_top",
    "webview.position",
    "webview.size",
    "webview.label",
};

// Families granted whole: "image.from_bytes", "menu.append", "path.resolve", ...
constexpr std::array<std::string_view, 5> kGrantedFamilies{"image", "menu", "tray", "path",
                                                           "resources"};

// The family is the part before the first dot and must match in full, with something after the
// dot: "menu.append" passes, while "menu", "menu." and "menus.append" do not.
bool in_granted_family(std::string_view operation) {
  const auto dot = operation.find('.');
  if (dot == std::string_view::npos || dot + 1 == operation.size()) return false;
  return std::ranges::find(kGrantedFamilies, operation.substr(0, dot)) != kGrantedFamilies.end();
}

}  // namespace

const AppIdentity& app_identity() {
  static constexpr AppIdentity identity{
      .product_name = "tovik",
      // From the build: CMake's project() version.
      .version = TOVIK_VERSION,
      .identifier = "com.orvanstead.tovik",
      .description = "Screenshot to WSL path inserter",
      .author = "orvanstead",
  };
  return identity;
}

const WindowDescription& main_window_description() {
  // Designated initialisers must follow the field order of WindowDescription, and a field left out
  // would silently become zero or false.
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

WebAsset serve_web_asset(const EmbeddedFiles& files, std::string_view request_path) {
  std::string path = percent_decode(request_path);
  // An empty path becomes "/", which ends at the index.html fallback unless a file is stored under
  // that very name.
  if (!path.starts_with('/')) path.insert(0, "/");
  std::optional<EmbeddedFile> file = files.find(path);
  if (!file) {
    // The path changes with the file because the media type comes from it: a missing "/x.js" is
    // answered as text/html, not as a script.
    path = kIndexPath;
    file = files.find(path);
  }
  // Without an embedded index.html the answer is an empty HTML body, not an error.
  if (!file) return {.path = std::string(kIndexPath), .media_type = "text/html"};

  WebAsset asset{
      .path = path,
      .media_type = std::string(media_type_of(path)),
      .body = std::move(file->body),
  };
  // Only the body was moved out above, so this field is still intact. An empty source leaves the
  // optional unset, which keeps an empty entry out of script-src.
  if (!file->script_hash_source.empty()) asset.script_hash_source = file->script_hash_source;
  return asset;
}

const ShellOrigins& custom_scheme_origins() {
  static const ShellOrigins origins{
      .page = kPageOrigin,
      .image_sources = {"asset:", kAssetOriginPlain, kAssetOriginSecure},
      .connect_sources = {"ipc:", kIpcOriginPlain},
  };
  return origins;
}

std::string content_security_policy(const ShellOrigins& origins) {
  return policy_text(policy_directives(origins));
}

std::string html_content_security_policy(const WebAsset& asset, std::string_view nonce,
                                         const ShellOrigins& origins) {
  std::vector<Directive> directives = policy_directives(origins);
  for (Directive& d : directives) {
    if (d.name != "script-src") continue;
    if (asset.script_hash_source) d.sources.push_back(*asset.script_hash_source);
    // Nonce "abc" adds 'nonce-abc' after the hash source; an empty nonce adds nothing. The text
    // goes in unescaped, so it must not contain spaces, quotes or semicolons.
    if (!nonce.empty()) d.sources.push_back("'nonce-" + std::string(nonce) + "'");
  }
  return policy_text(directives);
}

// "window.title" is listed and passes; "window.start_dragging" is not, and "window" is no granted
// family, so it is refused.
bool page_may_call_shell_operation(std::string_view operation) {
  return std::ranges::find(kGrantedOperations, operation) != kGrantedOperations.end() ||
         in_granted_family(operation);
}

}  // namespace tovik
