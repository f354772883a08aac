/*
 * Compares the page's Content-Security-Policy with its full expected text, and checks which shell
 * operations the page may call. The plain policy varies with the shell's origins; the policy for a
 * served asset has the same directives and adds the asset's script hash and the nonce to
 * script-src. Whole strings are compared, so a change in directive order, spacing or separators
 * fails a test. The operations are checked against two lists of names, one granted and one
 * refused.
 */
#include "core/page/page_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/page/page_grant.h"
#include "fakes.h"

namespace tovik {
namespace {

using testing::test_page;

TEST(PagePolicy, PolicyTextHasItsDirectivesInOrder) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; "
            "img-src 'self' data: blob: asset: asset://localhost https://asset.localhost; "
            "style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; "
            "connect-src 'self' ipc: ipc://localhost; "
            "object-src 'none'; "
            "base-uri 'self'");
}

// The shell's image sources are appended to img-src and its connect sources to connect-src. The
// empty connect_sources list must leave "connect-src 'self'" with no space before the semicolon.
TEST(PagePolicy, PolicyNamesTheOriginsOfTheShellThatServesIt) {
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
  EXPECT_EQ(html_content_security_policy(index, "n", virtual_host),
            "default-src 'self'; img-src 'self' data: blob: http://tovik.localhost; "
            "style-src 'self' 'unsafe-inline'; script-src 'self' " +
                index.script_hash_source.value_or("<missing>") +
                " 'nonce-n'; connect-src 'self'; object-src 'none'; base-uri 'self'");
}

TEST(PagePolicy, HtmlPolicyExtendsOnlyScriptSrc) {
  const testing::MemoryPage page = test_page();
  const WebAsset index = serve_web_asset(page, "/index.html");
  const WebAsset icon = serve_web_asset(page, "/brindex-icon.svg");
  // If the index had no hash, the substitute text would turn up in the expected policy and the
  // comparison would fail, with no access to an empty optional.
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
  // Hash and nonce are added independently, so the rows cover both, hash only, nonce only and
  // neither. The first nonce holds +, / and =, which must arrive unescaped, and an empty nonce
  // must add no source at all.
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

TEST(PageGrant, PageMayCallOnlyGrantedShellOperations) {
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
  // The last rows include near misses of granted names: a bare prefix, another case, a trailing
  // space, an extra segment. They show that a grant covers one exact name and does not extend to
  // everything that starts with "app" or "image".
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
    // The quotes make the empty name and the trailing space visible in a failure.
    EXPECT_FALSE(page_may_call_shell_operation(operation)) << "'" << operation << "'";
  }
}

}  // namespace
}  // namespace tovik
