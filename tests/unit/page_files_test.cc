/*
 * Checks how serve_web_asset turns a request path into one of the page's files. Each test builds
 * an in-memory page, asks it for paths, and compares the path, media type, body and script hash of
 * the returned asset. A request that matches no file is answered with the index page instead of an
 * error, so the tests also pin down which spellings count as a match.
 */
#include "core/page/page_files.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fakes.h"

namespace tovik {
namespace {

using testing::test_page;

// A request is percent-decoded, given a leading slash if it has none, and then compared exactly.
// So "%2fbrindex-icon.svg" finds the icon, while a wrong case, a ".." segment, a query or a broken
// escape such as "%zz" finds nothing and gets the index.
TEST(PageFiles, LooksRequestPathsUpAfterPercentDecoding) {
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
  const testing::MemoryPage page = test_page();
  for (const Case& c : cases) {
    const WebAsset asset = serve_web_asset(page, c.request);
    EXPECT_EQ(asset.path, c.served) << "request " << c.request;
    EXPECT_EQ(asset.media_type, c.media_type) << "request " << c.request;
    // Every served path in the table must exist in test_page(), because the result of find is
    // dereferenced unchecked.
    EXPECT_EQ(asset.body, page.find(c.served)->body) << "request " << c.request;
  }
}

TEST(PageFiles, FilesAreServedWithTheirMediaTypeAndOnlyHtmlWithAHash) {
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
  // An optional without a value is unequal to any string, so this also proves that the hash is
  // present.
  EXPECT_EQ(serve_web_asset(page, "/").script_hash_source, std::string(testing::kTestScriptHash));
  // Any page answer for an unknown path is the same file, with the same hash.
  EXPECT_EQ(serve_web_asset(page, "/nowhere").script_hash_source,
            std::string(testing::kTestScriptHash));
}

TEST(PageFiles, WithoutAnIndexTheAnswerIsAnEmptyPage) {
  // Even the fallback finds no file here, so the asset keeps the index's path and type over an
  // empty body.
  const testing::MemoryPage nothing;
  const WebAsset asset = serve_web_asset(nothing, "/brindex-icon.svg");
  EXPECT_EQ(asset.path, "/index.html");
  EXPECT_EQ(asset.media_type, "text/html");
  EXPECT_TRUE(asset.body.empty());
  EXPECT_FALSE(asset.script_hash_source.has_value());
}

}  // namespace
}  // namespace tovik
