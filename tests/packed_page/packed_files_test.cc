/*
 * Compares the packed web files with the build directory they were made from. One test walks the
 * directory, asks for each file by its URL path and expects the bytes found on disk; another
 * recomputes the module script's SHA-256 through an outside program and expects it with the index
 * page. A third samples single pixels of the raw window icon. The tests share one set of packed
 * files and one directory, so both must come from the same build.
 */
#include "packed_page/packed_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tovik {
namespace {

namespace fs = std::filesystem;

const EmbeddedFiles& kFiles = packed_web_files();

const fs::path kDist = TOVIK_WEB_DIST_DIR;

std::string read_bytes(const fs::path& path) {
  // Binary mode keeps each byte as stored, which the body comparison needs; a file that cannot be
  // opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The module script that the built index.html loads, e.g. "/assets/index-Ab12.js".
std::string module_script_path() {
  const std::string html = read_bytes(kDist / "index.html");
  std::smatch match;
  const std::regex script(R"re(<script type="module"[^>]*src="([^"]+)")re");
  EXPECT_TRUE(std::regex_search(html, match, script)) << html;
  // Without a match this is an empty string, and the caller's checks then run on an empty path.
  return match[1];
}

// Independent of the packaging script: coreutils' sha256sum, re-encoded as base64.
std::string sha256_base64_of(const fs::path& file) {
  const std::string command = "sha256sum '" + file.string() + "'";
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  std::array<char, 65> hex{};
  // Fewer than 64 hex digits means the command failed; the text returned then can equal no hash,
  // so the comparison fails visibly.
  if (!pipe || std::fread(hex.data(), 1, 64, pipe.get()) != 64) return "sha256sum failed";
  std::string digest;
  for (std::size_t i = 0; i < 64; i += 2) {
    digest.push_back(static_cast<char>(std::stoi(std::string(hex.data() + i, 2), nullptr, 16)));
  }
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < digest.size(); i += 3) {
    // The cast to unsigned char stops a byte such as 0xff from being sign-extended over the higher
    // bits of n.
    unsigned n = static_cast<unsigned char>(digest[i]) << 16;
    if (i + 1 < digest.size()) n |= static_cast<unsigned char>(digest[i + 1]) << 8;
    if (i + 2 < digest.size()) n |= static_cast<unsigned char>(digest[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    // A digest of 32 bytes is ten groups of three and two bytes over, so the last group gives
    // three letters and one '=', 44 characters in all.
    out += i + 1 < digest.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < digest.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

TEST(WebAssets, EveryBuiltFileIsServedDecompressedWithItsMediaType) {
  const std::vector<std::pair<std::string, std::string>> media_types = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
  };
  std::vector<std::string> served;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = "/" + entry.path().lexically_relative(kDist).generic_string();
    const WebAsset asset = serve_web_asset(kFiles, path);
    // An unknown path is answered with the index page, so an equal path shows that the file itself
    // was found.
    EXPECT_EQ(asset.path, path);
    EXPECT_EQ(asset.body, read_bytes(entry.path())) << path;
    for (const auto& [extension, type] : media_types) {
      if (path.ends_with(extension)) {
        EXPECT_EQ(asset.media_type, type) << path;
      }
    }
    served.push_back(path);
  }
  // The page is its four files: markup, one script, one stylesheet, the icon.
  const auto count_matching = [&](const char* pattern) {
    return std::ranges::count_if(
        served, [&](const std::string& p) { return std::regex_match(p, std::regex(pattern)); });
  };
  // Four files in all and one match for each of four patterns that cannot overlap leave no room
  // for a stray file.
  EXPECT_EQ(served.size(), 4u);
  EXPECT_EQ(count_matching(R"(/index\.html)"), 1);
  EXPECT_EQ(count_matching(R"(/brindex-icon\.svg)"), 1);
  EXPECT_EQ(count_matching(R"(/assets/index-[A-Za-z0-9_-]+\.js)"), 1);
  EXPECT_EQ(count_matching(R"(/assets/index-[A-Za-z0-9_-]+\.css)"), 1);
}

TEST(WebAssets, IndexCarriesTheHashOfItsModuleScript) {
  const std::string script = module_script_path();
  const WebAsset script_asset = serve_web_asset(kFiles, script);
  EXPECT_EQ(script_asset.path, script);
  EXPECT_EQ(script_asset.media_type, "text/javascript");
  EXPECT_FALSE(script_asset.script_hash_source.has_value());

  const WebAsset index = serve_web_asset(kFiles, "/index.html");
  ASSERT_TRUE(index.script_hash_source.has_value());
  // Dropping the leading slash matters: joined to an absolute path, kDist would be replaced by it.
  EXPECT_EQ(*index.script_hash_source,
            "'sha256-" + sha256_base64_of(kDist / script.substr(1)) + "'");
  // Any page answer for an unknown path is the same file, with the same hash.
  EXPECT_EQ(serve_web_asset(kFiles, "/nowhere").script_hash_source, index.script_hash_source);
  EXPECT_FALSE(serve_web_asset(kFiles, "/brindex-icon.svg").script_hash_source.has_value());
}

TEST(WebAssets, WindowIconShowsTheHudIconAt32Pixels) {
  const std::string_view icon = kFiles.window_icon_rgba();
  // 32 x 32 pixels of 4 bytes; the test stops here on another size because pixel() reads without a
  // bounds check.
  ASSERT_EQ(icon.size(), 4096u);
  const auto pixel = [&](std::size_t x, std::size_t y) {
    // Rows lie one after another without padding: pixel (16, 13) starts at byte (13 * 32 + 16) * 4
    // = 1728.
    const auto* p = reinterpret_cast<const unsigned char*>(icon.data()) + (y * 32 + x) * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Outside the rounded square: transparent.
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(31, 31)[3], 0);
  // The navy tile between the edge and the camera outline: opaque and dark.
  const auto tile = pixel(3, 16);
  EXPECT_EQ(tile[3], 255);
  EXPECT_LT(tile[0] + tile[1] + tile[2], 3 * 40);
  // The lens above the prompt: opaque, blue over red.
  const auto lens = pixel(16, 13);
  EXPECT_EQ(lens[3], 255);
  EXPECT_GT(lens[2], 200);
  EXPECT_GT(lens[2], lens[0] + 60);
  // The camera's light outline (its left side).
  const auto outline = pixel(4, 16);
  EXPECT_GT(outline[0] + outline[1] + outline[2], 3 * 120);
}

}  // namespace
}  // namespace tovik
