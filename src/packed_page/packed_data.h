// The page files and the window icon as the build packed them (the generated
// source written by scripts/pack-page). Only packed_files.cc reads these.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tovik::embedded {

struct WebFile {
  std::string_view path;                ///< "/index.html", "/assets/index-<hash>.js", ...
  std::string_view brotli;              ///< the compressed bytes
  std::size_t size;                     ///< the decompressed size
  std::string_view script_hash_source;  ///< HTML only: "'sha256-...'"; empty otherwise
};

std::span<const WebFile> web_files();

/// 32x32 RGBA, top row first.
std::string_view window_icon_rgba();

}  // namespace tovik::embedded
