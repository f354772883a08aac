#include "core/web_assets.h"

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

const fs::path kDist = TOVIK_WEB_DIST_DIR;

std::string read_bytes(const fs::path& path) {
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
  return match[1];
}

// Independent of the packaging script: coreutils' sha256sum, re-encoded as base64.
std::string sha256_base64_of(const fs::path& file) {
  const std::string command = "sha256sum '" + file.string() + "'";
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  std::array<char, 65> hex{};
  if (!pipe || std::fread(hex.data(), 1, 64, pipe.get()) != 64) return "sha256sum failed";
  std::string digest;
  for (std::size_t i = 0; i < 64; i += 2) {
    digest.push_back(static_cast<char>(std::stoi(std::string(hex.data() + i, 2), nullptr, 16)));
  }
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < digest.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(digest[i]) << 16;
    if (i + 1 < digest.size()) n |= static_cast<unsigned char>(digest[i + 1]) << 8;
    if (i + 2 < digest.size()) n |= static_cast<unsigned char>(digest[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < digest.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < digest.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

TEST(WebAssets, LooksRequestPathsUpAfterPercentDecoding) {
  struct Case {
    std::string request;
    std::string served;
    std::string media_type;
  };
  const std::vector<Case> cases = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"/brindex-icon.svg", "/brindex-icon.svg", "image/svg+xml"},
      {"brindex-icon.svg", "/brindex-icon.svg", "image/svg+xml"},
      {"/brindex%2Dicon.svg", "/brindex-icon.svg", "image/svg+xml"},
      {"/brindex-icon.sv%67", "/brindex-icon.svg", "image/svg+xml"},
      {"%2fbrindex-icon.svg", "/brindex-icon.svg", "image/svg+xml"},
      {"%2Findex%2Ehtml", "/index.html", "text/html"},
      // Not embedded: answered with the page.
      {"/missing.png", "/index.html", "text/html"},
      {"/assets/", "/index.html", "text/html"},
      {"/BRINDEX-ICON.SVG", "/index.html", "text/html"},
      {"/assets/../brindex-icon.svg", "/index.html", "text/html"},
      {"/brindex-icon.svg%00", "/index.html", "text/html"},
      {"/brindex-icon.svg%", "/index.html", "text/html"},
      {"/brindex-icon.svg%2", "/index.html", "text/html"},
      {"/brindex%zzicon.svg", "/index.html", "text/html"},
      {"/brindex-icon.svg?v=1", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    const WebAsset asset = serve_web_asset(c.request);
    EXPECT_EQ(asset.path, c.served) << "request " << c.request;
    EXPECT_EQ(asset.media_type, c.media_type) << "request " << c.request;
    EXPECT_FALSE(asset.body.empty()) << "request " << c.request;
  }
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
    const WebAsset asset = serve_web_asset(path);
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
  EXPECT_EQ(served.size(), 4u);
  EXPECT_EQ(count_matching(R"(/index\.html)"), 1);
  EXPECT_EQ(count_matching(R"(/brindex-icon\.svg)"), 1);
  EXPECT_EQ(count_matching(R"(/assets/index-[A-Za-z0-9_-]+\.js)"), 1);
  EXPECT_EQ(count_matching(R"(/assets/index-[A-Za-z0-9_-]+\.css)"), 1);
}

TEST(WebAssets, IndexCarriesTheHashOfItsModuleScript) {
  const std::string script = module_script_path();
  const WebAsset script_asset = serve_web_asset(script);
  EXPECT_EQ(script_asset.path, script);
  EXPECT_EQ(script_asset.media_type, "text/javascript");
  EXPECT_FALSE(script_asset.script_hash_source.has_value());

  const WebAsset index = serve_web_asset("/index.html");
  ASSERT_TRUE(index.script_hash_source.has_value());
  EXPECT_EQ(*index.script_hash_source,
            "'sha256-" + sha256_base64_of(kDist / script.substr(1)) + "'");
  // Any page answer for an unknown path is the same file, with the same hash.
  EXPECT_EQ(serve_web_asset("/nowhere").script_hash_source, index.script_hash_source);
  EXPECT_FALSE(serve_web_asset("/brindex-icon.svg").script_hash_source.has_value());
}

TEST(WebAssets, PolicyTextHasItsDirectivesInOrder) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; "
            "img-src 'self' data: blob: asset: asset://localhost https://asset.localhost; "
            "style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; "
            "connect-src 'self' ipc: ipc://localhost; "
            "object-src 'none'; "
            "base-uri 'self'");
}

TEST(WebAssets, HtmlPolicyExtendsOnlyScriptSrc) {
  const WebAsset index = serve_web_asset("/index.html");
  const WebAsset icon = serve_web_asset("/brindex-icon.svg");
  const std::string hash = index.script_hash_source.value_or("<missing>");
  const auto policy_with = [](const std::string& script_sources) {
    return "default-src 'self'; "
           "img-src 'self' data: blob: asset: asset://localhost https://asset.localhost; "
           "style-src 'self' 'unsafe-inline'; "
           "script-src " +
           script_sources +
           "; connect-src 'self' ipc: ipc://localhost; object-src 'none'; base-uri 'self'";
  };
  struct Case {
    const WebAsset* asset;
    std::string nonce;
    std::string script_sources;
  };
  const std::vector<Case> cases = {
      {&index, "R4nd0m+/=", "'self' " + hash + " 'nonce-R4nd0m+/='"},
      {&index, "", "'self' " + hash},
      {&icon, "abc", "'self' 'nonce-abc'"},
      {&icon, "", "'self'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(html_content_security_policy(*c.asset, c.nonce), policy_with(c.script_sources))
        << c.asset->path << " nonce " << c.nonce;
  }
}

TEST(WebAssets, PageMayCallOnlyGrantedShellOperations) {
  const std::vector<std::string_view> granted = {
      "app.name",
      "app.version",
      "app.identifier",
      "event.listen",
      "event.unlisten",
      "event.emit",
      "window.position",
      "window.size",
      "window.scale_factor",
      "window.title",
      "window.theme",
      "window.monitors",
      "window.cursor_position",
      "window.is_visible",
      "window.is_maximized",
      "window.is_focused",
      "webview.position",
      "webview.size",
      "image.from_bytes",
      "menu.new",
      "menu.append",
      "tray.set_tooltip",
      "path.resolve_directory",
      "resources.close",
  };
  const std::vector<std::string_view> refused = {
      "window.start_dragging",
      "window.set_position",
      "window.set_size",
      "window.show",
      "window.hide",
      "window.set_focus",
      "window.close",
      "window.destroy",
      "window.minimize",
      "window.maximize",
      "window.center",
      "window.set_always_on_top",
      "window.set_decorations",
      "window.set_skip_taskbar",
      "window.set_title",
      "window.set_theme",
      "window.create",
      "webview.create",
      "webview.set_size",
      "global_shortcut.register",
      "global_shortcut.unregister_all",
      "shell.open",
      "fs.read_file",
      "app.exit",
      "",
      "app",
      "image.",
      "image",
      ".version",
      "App.Version",
      "app.version ",
      "imagex.new",
      "window.is_visible.extra",
      "get_status",
      "trigger_capture",
  };
  for (std::string_view operation : granted) {
    EXPECT_TRUE(page_may_call_shell_operation(operation)) << operation;
  }
  for (std::string_view operation : refused) {
    EXPECT_FALSE(page_may_call_shell_operation(operation)) << "'" << operation << "'";
  }
}

TEST(WebAssets, WindowIconShowsTheHudIconAt32Pixels) {
  const std::string_view icon = default_window_icon_rgba();
  ASSERT_EQ(icon.size(), 4096u);
  const auto pixel = [&](std::size_t x, std::size_t y) {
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

TEST(WebAssets, IdentityAndWindowAreTheProgramsOwn) {
  const AppIdentity& app = app_identity();
  EXPECT_EQ(app.product_name, "tovik");
  EXPECT_EQ(app.version, "0.2.1");
  EXPECT_EQ(app.identifier, "com.orvanstead.tovik");
  EXPECT_EQ(app.description, "Screenshot to WSL path inserter");
  EXPECT_EQ(app.author, "orvanstead");

  const WindowDescription& w = main_window_description();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "tovik");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(320, 156));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(280, 116));
  EXPECT_FALSE(w.resizable);
  EXPECT_TRUE(w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(w.decorations || w.transparent || w.always_on_top);
  EXPECT_TRUE(w.shadow && w.skip_taskbar && w.visible && w.focused);
  EXPECT_FALSE(w.drag_drop_handling || w.zoom_hotkeys);
}

}  // namespace
}  // namespace tovik
