// The HUD page's files as the program serves them: looked up among the files the
// build packed (EmbeddedFiles) after percent-decoding, with their media type; every
// path that is not packed gets index.html, as a single-page application wants.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/services.h"

namespace tovik {

/// A file of the HUD page as the build packed it, decompressed.
struct EmbeddedFile {
  std::string body;
  /// For HTML files: the stored script hash source, e.g. "'sha256-...'"; else empty.
  std::string script_hash_source;
};

/// The page files and the window icon that the build packed into the program
/// (the tovik_packed_page library); tests pass their own.
class EmbeddedFiles {
 public:
  virtual ~EmbeddedFiles() = default;
  /// The file stored at exactly this path ("/index.html"), or nothing.
  virtual std::optional<EmbeddedFile> find(std::string_view path) const = 0;
  /// The default window icon, also the tray icon: 32x32 RGBA, top row first
  /// (4096 bytes); empty when the build packed none.
  virtual std::string_view window_icon_rgba() const = 0;
};

/// Packed icon bytes (see window_icon_rgba) as the image a window or the tray shows;
/// one of width 0 when they are not a whole icon.
RgbaImage window_icon_image(std::string_view rgba);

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

}  // namespace tovik
