// The HUD page as the program serves it, its content policy, the application
// identity, the window description, and the shell operations the page is allowed to
// call. The page's files themselves come from the build (EmbeddedFiles).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

/// Origins of the shell's custom schemes; the content policy names them, the shell
/// registers them. One place, so they cannot drift apart.
inline constexpr std::string_view kPageScheme = "tovik";
inline constexpr std::string_view kPageOrigin = "tovik://localhost";
inline constexpr std::string_view kAssetOriginPlain = "asset://localhost";
inline constexpr std::string_view kAssetOriginSecure = "https://asset.localhost";
inline constexpr std::string_view kIpcOriginPlain = "ipc://localhost";

/// Where a shell serves its page, and the sources its files and its IPC come from:
/// what the content policy's img-src and connect-src name besides 'self'.
struct ShellOrigins {
  std::string_view page;
  std::vector<std::string_view> image_sources;    ///< after 'self' data: blob:
  std::vector<std::string_view> connect_sources;  ///< after 'self'
};
/// WebKitGTK's: the page on tovik://localhost, the asset and IPC custom schemes.
const ShellOrigins& custom_scheme_origins();

struct AppIdentity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view description;
  std::string_view author;
};
const AppIdentity& app_identity();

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

/// A file of the HUD page as the build packed it, decompressed.
struct EmbeddedFile {
  std::string body;
  /// For HTML files: the stored script hash source, e.g. "'sha256-...'"; else empty.
  std::string script_hash_source;
};

/// The page files and the window icon that the build packed into the program
/// (the tovik_web_assets library); tests pass their own.
class EmbeddedFiles {
 public:
  virtual ~EmbeddedFiles() = default;
  /// The file stored at exactly this path ("/index.html"), or nothing.
  virtual std::optional<EmbeddedFile> find(std::string_view path) const = 0;
  /// The default window icon, also the tray icon: 32x32 RGBA, top row first
  /// (4096 bytes); empty when the build packed none.
  virtual std::string_view window_icon_rgba() const = 0;
};

struct WebAsset {
  std::string path;        ///< the embedded path that answered, e.g. "/index.html"
  std::string media_type;  ///< e.g. "text/html"
  std::string body;        ///< decompressed
  /// For HTML files: the stored script hash source, e.g. "'sha256-...'".
  std::optional<std::string> script_hash_source;
};

/// Looks the request path up among `files` after percent-decoding; an empty path
/// means index.html and any path that is not embedded is answered with index.html.
WebAsset serve_web_asset(const EmbeddedFiles& files, std::string_view request_path);

/// The configured policy text, directives in their fixed order.
std::string content_security_policy(const ShellOrigins& origins = custom_scheme_origins());
/// The policy sent with an HTML response: script-src extended by the file's hash
/// source and by `'nonce-<nonce>'` for scripts the shell injects.
std::string html_content_security_policy(const WebAsset& asset, std::string_view nonce,
                                         const ShellOrigins& origins = custom_scheme_origins());

/// Whether the page may invoke this shell operation ("app.version", "event.listen",
/// "window.start_dragging", ...). The program's own commands are not checked here.
bool page_may_call_shell_operation(std::string_view operation);

}  // namespace tovik
