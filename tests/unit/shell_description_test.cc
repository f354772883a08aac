/*
 * Checks what the application tells a window shell about itself and how it answers page requests.
 * Identity values are compared with packaging files and resources, read as text from the source
 * tree. product_shell_description joins identity, window, icon and page into one description;
 * answer_page_request then calls that page's serve function and, for HTML, its policy function to
 * build the body and headers.
 */
#include "core/page/shell_description.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/page/page_server.h"
#include "fakes.h"

namespace tovik {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A file that cannot be opened is a non-fatal failure, since ASSERT macros do not work in a
// function that returns a value. The text is then empty, so the comparisons on it fail as well.
std::string source_file(const std::string& path) {
  std::ifstream in(std::string(TOVIK_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every value of `pattern`'s first group in `text`.
std::vector<std::string> all_of(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  // The multiline flag lets ^ match at each line start, as the !define patterns need. The iterator
  // only refers to re and text, so both must outlive the loop.
  const std::regex re(pattern, std::regex::multiline);
  for (auto m = std::sregex_iterator(text.begin(), text.end(), re); m != std::sregex_iterator();
       ++m) {
    found.push_back((*m)[1]);
  }
  return found;
}

// The identity names the settings folder and the installed app that the installer, the
// winget manifests and the executable's resources write down for themselves: a change on
// one side alone would leave an installed program that the uninstaller, winget or the
// next setup no longer finds.
TEST(AppIdentity, IsTheOneTheInstallerTheWingetManifestsAndTheExecutableCarry) {
  const AppIdentity& app = app_identity();
  const std::string installer = source_file("packaging/windows/tovik.nsi");
  const std::string winget = source_file("packaging/windows/winget-manifest");
  const std::string resources = source_file("src/platform/win32/tovik.rc.in");
  const std::string manifest = source_file("src/platform/win32/tovik.manifest");
  using Names = std::vector<std::string>;
  // The number of copies is part of the check: a name that is missing or written once too often
  // fails like a wrong one.
  const auto once = [](std::string_view v) { return Names{std::string(v)}; };
  const auto twice = [](std::string_view v) { return Names(2, std::string(v)); };

  EXPECT_EQ(all_of(installer, R"re(^!define IDENTIFIER "([^"]*)")re"), once(app.identifier));
  EXPECT_EQ(all_of(winget, R"re(ProductCode: (\S+))re"), twice(app.identifier));
  // Asking for a version that starts with '@' keeps an assemblyIdentity with a literal version out
  // of the list.
  EXPECT_EQ(all_of(manifest, R"re(<assemblyIdentity type="win32" name="([^"]*)" version="@)re"),
            once(app.identifier));
  // The group ends before .quit, so the quit request has to be the identifier plus that suffix.
  EXPECT_EQ(all_of(installer, R"re(^!define QUIT_REQUEST "([^"]*)\.quit")re"),
            once(app.identifier));

  EXPECT_EQ(all_of(installer, R"re(^!define NAME "([^"]*)")re"), once(app.product_name));
  // One pattern covers three keys, hence three copies. \S+ ends at white space, so a product name
  // with a space would not match.
  EXPECT_EQ(all_of(winget, R"re((?:PackageName|Moniker|DisplayName): (\S+))re"),
            (Names(3, std::string(app.product_name))));
  EXPECT_EQ(all_of(resources, R"re(VALUE "ProductName", "([^"]*)")re"), once(app.product_name));

  EXPECT_EQ(all_of(installer, R"re(^!define PUBLISHER "([^"]*)")re"), once(app.author));
  EXPECT_EQ(all_of(winget, R"re(Publisher: (\S+))re"), twice(app.author));
  EXPECT_EQ(all_of(resources, R"re(VALUE "CompanyName", "([^"]*)")re"), once(app.author));

  EXPECT_EQ(all_of(resources, R"re(VALUE "FileDescription", "([^"]*)")re"), once(app.description));
  EXPECT_EQ(all_of(manifest, R"re(<description>([^<]*)</description>)re"), once(app.description));
}

TEST(AppIdentity, IdentityAndWindowAreTheProgramsOwn) {
  const AppIdentity& app = app_identity();
  EXPECT_EQ(app.product_name, "tovik");
  EXPECT_EQ(app.version, TOVIK_VERSION);
  EXPECT_EQ(app.description, "Screenshot to WSL path inserter");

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

TEST(ProductShellDescription, IsTheProductsWindowIdentityIconPageAndGrant) {
  const testing::MemoryPage page = testing::test_page();
  const ShellDescription d = product_shell_description(page);
  EXPECT_EQ(d.window.label, "main");
  EXPECT_EQ(std::pair(d.window.width, d.window.height), std::pair(320, 156));
  EXPECT_EQ(d.product_name, "tovik");
  EXPECT_EQ(d.version, app_identity().version);
  EXPECT_EQ(std::pair(d.icon.width, d.icon.height), std::pair(32u, 32u));
  EXPECT_EQ(std::string(d.icon.pixels.begin(), d.icon.pixels.end()), page.icon);
  EXPECT_EQ(d.start_path, "/");
  EXPECT_FALSE(d.developer_tools);

  // A path the page does not have is answered with index.html instead of an error.
  const WebAsset index = d.page.serve("/nowhere");
  EXPECT_EQ(index.path, "/index.html");
  EXPECT_EQ(d.page.policy(index, "n0nce"), html_content_security_policy(index, "n0nce"));
  EXPECT_TRUE(d.page.may_call("app.version"));
  EXPECT_FALSE(d.page.may_call("window.hide"));
}

TEST(ProductShellDescription, AnIconOfAnotherSizeMeansNone) {
  testing::MemoryPage page = testing::test_page();
  // A 32 by 32 icon at four bytes a pixel takes 4096 bytes. 4095 is one byte short and 4100 one
  // whole pixel too long, so the size has to match exactly; a width of 0 then means no icon.
  for (std::string icon : {std::string(), std::string(4095, 'x'), std::string(4100, 'x')}) {
    page.icon = icon;
    EXPECT_EQ(product_shell_description(page).icon.width, 0u) << icon.size();
  }
}

TEST(AnswerPageRequest, HtmlGetsThePolicyWithAFreshNonceEachTime) {
  const testing::MemoryPage page = testing::test_page();
  const ShellDescription d = product_shell_description(page);
  // A set drops repeats, so three entries after three requests prove that no nonce was used twice.
  std::set<std::string> nonces;
  for (int i = 0; i < 3; ++i) {
    auto answer = answer_page_request(d.page, "/");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->media_type, "text/html");
    EXPECT_EQ(answer->body, page.files.at("/index.html").body);
    // Fatal, because the lines below index the headers up to 2.
    ASSERT_EQ(answer->headers.size(), 3u);
    EXPECT_EQ(answer->headers[0],
              (std::pair<std::string, std::string>{"Content-Type", "text/html"}));
    EXPECT_EQ(answer->headers[1],
              (std::pair<std::string, std::string>{"Cache-Control", "no-store"}));
    EXPECT_EQ(answer->headers[2].first, "Content-Security-Policy");
    std::smatch nonce;
    // The match holds iterators into this string, so it must stay alive until the nonce has been
    // stored.
    const std::string policy = answer->headers[2].second;
    // Sixteen bytes in base64 are 22 characters plus "==", as 128 bits need 22 groups of six.
    ASSERT_TRUE(std::regex_search(policy, nonce, std::regex("'nonce-([A-Za-z0-9+/]{22}==)'")))
        << policy;
    EXPECT_NE(policy.find(std::string(testing::kTestScriptHash)), std::string::npos) << policy;
    nonces.insert(nonce[1]);
  }
  EXPECT_EQ(nonces.size(), 3u);
}

TEST(AnswerPageRequest, OtherFilesGetNoPolicy) {
  const testing::MemoryPage page = testing::test_page();
  auto answer = answer_page_request(product_shell_description(page).page, "/assets/index-T1.js");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "console.log('hud');");
  // The outer parentheses keep the commas in the braces from splitting the macro's arguments.
  // Comparing the full list also shows that no policy header was added.
  EXPECT_EQ(answer->headers,
            (Headers{{"Content-Type", "text/javascript"}, {"Cache-Control", "no-store"}}));
}

TEST(AnswerPageRequest, FailuresOfThePageBecomeTheRequestsError) {
  ShellPage page;
  EXPECT_EQ(answer_page_request(page, "/").error(), "the shell has no page to serve");
  // The caller gets a fixed message; the exception's own text, "gone", does not appear in it.
  page.serve = [](std::string_view) -> WebAsset { throw std::runtime_error("gone"); };
  // Throwing an int shows that catching std::exception is not enough. With both functions failing,
  // the next check also proves that the file is fetched before the policy is built.
  page.policy = [](const WebAsset&, std::string_view) -> std::string { throw 1; };
  EXPECT_EQ(answer_page_request(page, "/").error(), "the page file could not be read");
  // The type must be text/html, since other files get no policy and the throwing function would
  // not run.
  page.serve = [](std::string_view) { return WebAsset{"/index.html", "text/html", "<p>", {}}; };
  EXPECT_EQ(answer_page_request(page, "/").error(), "the page's content policy could not be built");
}

TEST(IsApplicationPage, OnlyDocumentsOfThePageOrigin) {
  const std::pair<std::string, bool> cases[] = {
      {"tovik://localhost/", true},   {"tovik://localhost/index.html?x=1", true},
      {"tovik://localhost", false},   {"tovik://localhost.example/", false},
      {"tovik://localhostx/", false}, {"https://tovik://localhost/", false},
      {"about:blank", false},         {"", false},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(is_application_page(uri), expected) << uri;
  // A shell that serves the page under another origin names it.
  EXPECT_TRUE(is_application_page("https://tovik.localhost/", "https://tovik.localhost"));
  // A named origin replaces the default one instead of being added to it.
  EXPECT_FALSE(is_application_page("tovik://localhost/", "https://tovik.localhost"));
}

}  // namespace
}  // namespace tovik
