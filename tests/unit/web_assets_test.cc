/*
 * Checks which embedded file answers a request, which content security policy goes with it, which
 * shell operations the page may call, and the fixed identity and window values. A request path is
 * decoded and looked up, and a miss falls back to the index page. The resulting asset carries the
 * script hash that html_content_security_policy later puts into script-src, so the lookup tests
 * and the policy tests cover two ends of one path. Policies are compared as whole strings, so
 * order and spacing count.
 */
#include "core/web_assets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"

namespace tovik {
namespace {

using testing::test_page;

TEST(WebAssets, LooksRequestPathsUpAfterPercentDecoding) {
  struct Case {
    std::string request;
    std::string served;
    std::string media_type;
  };
  // Decoding comes before the leading slash is added, so "%2fbrindex-icon.svg" finds the file
  // without a doubled slash. Lookup is then exact: letter case counts, ".." is not resolved and a
  // query string is not cut off. An incomplete or non-hex escape such as "%2" or "%zz" makes the
  // request miss, and "%00" does not end the name early.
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
  const testing::MemoryPage page = test_page();
  for (const Case& c : cases) {
    const WebAsset asset = serve_web_asset(page, c.request);
    EXPECT_EQ(asset.path, c.served) << "request " << c.request;
    EXPECT_EQ(asset.media_type, c.media_type) << "request " << c.request;
    // find() is dereferenced directly, so every path in the served column must exist in the test
    // page.
    EXPECT_EQ(asset.body, page.find(c.served)->body) << "request " << c.request;
  }
}

TEST(WebAssets, FilesAreServedWithTheirMediaTypeAndOnlyHtmlWithAHash) {
  const testing::MemoryPage page = test_page();
  const std::pair<std::string, std::string> cases[] = {
      {"/assets/index-T1.js", "text/javascript"},
      {"/assets/index-T1.css", "text/css"},
      {"/brindex-icon.svg", "image/svg+xml"},
  };
  for (const auto& [path, type] : cases) {
    const WebAsset asset = serve_web_asset(page, path);
    EXPECT_EQ(asset.media_type, type) << path;
    EXPECT_FALSE(asset.script_hash_source.has_value()) << path;
  }
  // Only the index carries a hash, because only HTML can hold the inline script that the hash
  // allows.
  EXPECT_EQ(serve_web_asset(page, "/").script_hash_source, std::string(testing::kTestScriptHash));
  // Any page answer for an unknown path is the same file, with the same hash.
  EXPECT_EQ(serve_web_asset(page, "/nowhere").script_hash_source,
            std::string(testing::kTestScriptHash));
}

TEST(WebAssets, WithoutAnIndexTheAnswerIsAnEmptyPage) {
  // A page with no files at all. Even a request for an icon gets the index path and HTML type,
  // with an empty body and no hash, so callers always receive a usable asset value.
  const testing::MemoryPage nothing;
  const WebAsset asset = serve_web_asset(nothing, "/brindex-icon.svg");
  EXPECT_EQ(asset.path, "/index.html");
  EXPECT_EQ(asset.media_type, "text/html");
  EXPECT_TRUE(asset.body.empty());
  EXPECT_FALSE(asset.script_hash_source.has_value());
}

TEST(WebAssets, PolicyTextHasItsDirectivesInOrder) {
  // Called without origins, the policy lists the default asset: and ipc: sources.
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; "
            "img-src 'self' data: blob: asset: asset://localhost https://asset.localhost; "
            "style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; "
            "connect-src 'self' ipc: ipc://localhost; "
            "object-src 'none'; "
            "base-uri 'self'");
}

TEST(WebAssets, PolicyNamesTheOriginsOfTheShellThatServesIt) {
  // The given origins replace the default ones instead of adding to them: asset: and ipc:
  // disappear from the expected text. An empty connect list leaves just 'self', with no stray
  // space before the semicolon.
  const ShellOrigins virtual_host{.page = "http://tovik.localhost",
                                  .image_sources = {"http://tovik.localhost"},
                                  .connect_sources = {}};
  EXPECT_EQ(content_security_policy(virtual_host),
            "default-src 'self'; "
            "img-src 'self' data: blob: http://tovik.localhost; "
            "style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; "
            "connect-src 'self'; "
            "object-src 'none'; "
            "base-uri 'self'");
  const testing::MemoryPage page = test_page();
  const WebAsset index = serve_web_asset(page, "/index.html");
  // The same origins must reach the HTML variant, where script-src lists 'self', then the hash,
  // then the nonce.
  EXPECT_EQ(html_content_security_policy(index, "n", virtual_host),
            "default-src 'self'; img-src 'self' data: blob: http://tovik.localhost; "
            "style-src 'self' 'unsafe-inline'; script-src 'self' " +
                index.script_hash_source.value_or("<missing>") +
                " 'nonce-n'; connect-src 'self'; object-src 'none'; base-uri 'self'");
}

TEST(WebAssets, HtmlPolicyExtendsOnlyScriptSrc) {
  const testing::MemoryPage page = test_page();
  const WebAsset index = serve_web_asset(page, "/index.html");
  const WebAsset icon = serve_web_asset(page, "/brindex-icon.svg");
  // If the hash is missing, the placeholder text makes the comparisons fail with a readable
  // difference instead of throwing.
  const std::string hash = index.script_hash_source.value_or("<missing>");
  // Builds the full expected policy around one script-src value, so a change in another directive
  // fails too.
  const auto policy_with = [](const std::string& script_sources) {
    return "default-src 'self'; "
           "img-src 'self' data: blob: asset: asset://localhost https://asset.localhost; "
           "style-src 'self' 'unsafe-inline'; "
           "script-src " +
           script_sources +
           "; connect-src 'self' ipc: ipc://localhost; object-src 'none'; base-uri 'self'";
  };
  struct Case {
    // Points at index or icon above, which therefore have to outlive the case list.
    const WebAsset* asset;
    std::string nonce;
    std::string script_sources;
  };
  // All four pairings of hash and nonce. The nonce is inserted as given, with "+/=" unescaped, and
  // an empty one adds no source rather than an empty 'nonce-'. The icon has no hash but still
  // accepts a nonce.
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
  // Window access is limited to reading: position, size, theme and similar queries are granted,
  // while calls that change the window are in the refused list.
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
  // After the real operations come near misses: an empty name, a bare group, a missing half on
  // either side of the dot, different case, a trailing space and an extra segment. They show that
  // names are matched whole, not by prefix, so granting "window.is_visible" does not grant
  // "window.is_visible.extra".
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
    // The quotes make the empty name and the trailing space visible in a failure message.
    EXPECT_FALSE(page_may_call_shell_operation(operation)) << "'" << operation << "'";
  }
}

// Pins constants, so a deliberate change to the version or the window has to be made here as well.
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
  // Comparing pairs prints width and height together when either differs.
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(320, 156));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(280, 116));
  EXPECT_FALSE(w.resizable);
  // Joined with &&, every flag must be true; the EXPECT_FALSE lines join with ||, so there every
  // flag must be false. A failure names the group, not the single flag.
  EXPECT_TRUE(w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(w.decorations || w.transparent || w.always_on_top);
  EXPECT_TRUE(w.shadow && w.skip_taskbar && w.visible && w.focused);
  EXPECT_FALSE(w.drag_drop_handling || w.zoom_hotkeys);
}

}  // namespace
}  // namespace tovik
