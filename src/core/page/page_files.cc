#include "page/page_files.h"

#include <array>
#include <cstdint>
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

std::string_view media_type_of(std::string_view path) {
  for (const MediaType& m : kMediaTypes) {
    if (path.ends_with(m.extension)) return m.type;
  }
  return "application/octet-stream";
}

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
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

WebAsset serve_web_asset(const EmbeddedFiles& files, std::string_view request_path) {
  std::string path = percent_decode(request_path);
  if (!path.starts_with('/')) path.insert(0, "/");
  std::optional<EmbeddedFile> file = files.find(path);
  if (!file) {
    path = kIndexPath;
    file = files.find(path);
  }
  if (!file) return {.path = std::string(kIndexPath), .media_type = "text/html"};

  WebAsset asset{
      .path = path,
      .media_type = std::string(media_type_of(path)),
      .body = std::move(file->body),
  };
  if (!file->script_hash_source.empty()) asset.script_hash_source = file->script_hash_source;
  return asset;
}

RgbaImage window_icon_image(std::string_view rgba) {
  constexpr std::uint32_t kIconSide = 32;
  if (rgba.size() != std::size_t{kIconSide} * kIconSide * 4) return {};
  return {kIconSide, kIconSide, std::vector<std::uint8_t>(rgba.begin(), rgba.end())};
}

}  // namespace tovik
