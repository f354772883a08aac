/*
 * Checks the plain-text rules around the web view: which addresses count as the page's own, how a
 * response's headers become one string, and how failures are worded for the user. The tests pass
 * values straight to the functions and compare what comes back, so no web view has to be running.
 * One test goes further and sends a request through a small page, to see the policy arrive in the
 * final header text.
 */
#include "platform/win32/webview_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovik::win32 {
namespace {

TEST(PageRequestPath, TheMessageOriginCheckAcceptsOnlyThePagesDocuments) {
  // Messages are accepted from the page's documents, with the origin WebView2 reports.
  EXPECT_TRUE(is_application_page("http://tovik.localhost/", kWebViewOrigin));
  EXPECT_TRUE(is_application_page("http://tovik.localhost/index.html?x", kWebViewOrigin));
  // A bare prefix comparison would accept this host, since it begins with the page's own; the
  // match has to end where the host ends.
  EXPECT_FALSE(is_application_page("http://tovik.localhost.evil/", kWebViewOrigin));
  EXPECT_FALSE(is_application_page("https://tovik.localhost/", kWebViewOrigin));
  EXPECT_FALSE(is_application_page("tovik://localhost/", kWebViewOrigin));
}

TEST(ResponseHeaderLines, OneHeaderPerLineAndNoneThatCouldAddAnother) {
  PageResponse response{.media_type = "text/html"};
  // The three bad entries (CR LF in a value, LF in a name, an empty name) are dropped whole rather
  // than cleaned, and Cache-Control after them shows that the rest still goes out.
  response.headers = {{"Content-Type", "text/html"},
                      {"Content-Security-Policy", "default-src 'self'"},
                      {"X-Split", "a\r\nSet-Cookie: x=1"},
                      {"Bad\nName", "v"},
                      {"", "nameless"},
                      {"Cache-Control", "no-store"}};
  // Order is kept, and CR LF stands only between lines, with none after the last.
  EXPECT_EQ(response_header_lines(response),
            "Content-Type: text/html\r\nContent-Security-Policy: default-src 'self'\r\n"
            "Cache-Control: no-store");
  EXPECT_EQ(response_header_lines(PageResponse{}), "");
}

TEST(ResponseHeaderLines, AnHtmlPageCarriesThePolicyForThisShellsOrigins) {
  ShellPage page;
  // The path is ignored, so any request gets this page; its last field is the script hash expected
  // in script-src below.
  page.serve = [](std::string_view) {
    return WebAsset{"/index.html", "text/html", "<p>", std::string("'sha256-abc'")};
  };
  page.policy = [](const WebAsset& asset, std::string_view nonce) {
    return html_content_security_policy(asset, nonce, webview_origins());
  };
  auto answer =
      answer_page_request(page, *page_request_path("http://tovik.localhost/", kWebViewOrigin));
  ASSERT_TRUE(answer) << answer.error();
  const std::string lines = response_header_lines(*answer);
  EXPECT_NE(lines.find("Content-Security-Policy: default-src 'self'; "
                       "img-src 'self' data: blob: http://tovik.localhost; "),
            std::string::npos)
      << lines;
  // The match stops at 'nonce- because the value after it is not known to the test.
  EXPECT_NE(lines.find("script-src 'self' 'sha256-abc' 'nonce-"), std::string::npos) << lines;
  // Matching on through "; object-src" shows that connect-src lists nothing besides 'self'.
  EXPECT_NE(lines.find("connect-src 'self'; object-src"), std::string::npos) << lines;
}

TEST(WebViewUnavailableNotice, NamesWhatIsMissingAndTheCode) {
  struct Case {
    WebViewStage stage;
    std::uint32_t code;
    std::string system_text;
    std::string notice;
  };
  // For Environment, 0x80070002 (file not found) becomes "not found" and drops the system text,
  // while 0x80070005 keeps it. An empty system text also leaves out the colon before it.
  const std::vector<Case> cases = {
      {WebViewStage::Environment, 0x80070002, "The system cannot find the file specified.",
       "HUD page unavailable: Microsoft Edge WebView2 Runtime not found (0x80070002)"},
      {WebViewStage::Environment, 0x80070005, "Access denied.",
       "HUD page unavailable: Microsoft Edge WebView2 Runtime could not start: Access denied. "
       "(0x80070005)"},
      {WebViewStage::Loader, 0x8007007E, "Module not found.",
       "HUD page unavailable: WebView2Loader.dll could not be loaded: Module not found. "
       "(0x8007007E)"},
      {WebViewStage::Controller, 0x80004005, "Unspecified error",
       "HUD page unavailable: the web view could not be created: Unspecified error (0x80004005)"},
      {WebViewStage::Process, 0x80004004, "",
       "HUD page unavailable: the web view's browser process ended (0x80004004)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webview_unavailable_notice(c.stage, c.code, c.system_text), c.notice);
  }
}

TEST(PageLoadFailedNotice, NamesTheWebErrorStatusOrItsNumber) {
  // 0 has a name of its own; 19 and -1, on either side of the named range, fall back to the
  // number.
  const std::pair<int, std::string> cases[] = {
      {0, "unknown error"},           {10, "connection reset"},
      {13, "host name not resolved"}, {18, "proxy authentication required"},
      {19, "web error 19"},  // a status newer than this program
      {-1, "web error -1"},
  };
  for (const auto& [status, reason] : cases) {
    EXPECT_EQ(page_load_failed_notice(status),
              "HUD page unavailable: the page could not be loaded (" + reason + ")");
  }
}

}  // namespace
}  // namespace tovik::win32
