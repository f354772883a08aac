/*
 * Checks how page_request_path splits a request URI: it returns the path when the URI belongs to
 * the given origin and nullopt otherwise. The origin is matched without regard to case and must
 * end where the host ends; query and fragment are dropped, a missing path becomes "/", and percent
 * escapes are left as they are.
 */
#include "core/page/page_server.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovik {
namespace {

struct PathCase {
  std::string origin;
  std::string uri;
  std::optional<std::string> path;
};

// The rows that put "x", ".example.com" or ":8080" straight after the origin rule out a plain
// prefix test.
TEST(PageRequestPath, AnswersOnlyThePagesOwnOrigin) {
  const std::string web = "http://tovik.localhost";
  const std::string own(kPageOrigin);
  const std::vector<PathCase> cases = {
      {web, "http://tovik.localhost/", "/"},
      {web, "http://tovik.localhost", "/"},
      {web, "http://tovik.localhost/index.html", "/index.html"},
      {web, "http://tovik.localhost/assets/index-x.js?v=1#top", "/assets/index-x.js"},
      {web, "http://tovik.localhost?x", "/"},
      {web, "http://tovik.localhost/a%20b.svg", "/a%20b.svg"},  // decoded by the page server
      {web, "HTTP://Tovik.Localhost/index.html", "/index.html"},
      {web, "https://tovik.localhost/", std::nullopt},
      {web, "http://tovik.localhost:8080/", std::nullopt},
      {web, "http://tovik.localhost.example.com/", std::nullopt},
      {web, "http://tovik.localhostx/", std::nullopt},
      {web, "http://evil.example/http://tovik.localhost/", std::nullopt},
      {web, "http://user@tovik.localhost/", std::nullopt},
      {web, "tovik://localhost/", std::nullopt},
      {web, "about:blank", std::nullopt},
      {web, "", std::nullopt},
      {own, "tovik://localhost/index.html", "/index.html"},
      {own, "tovik://localhost/assets/app.js?x#y", "/assets/app.js"},
      {own, "tovik://localhost.evil/index.html", std::nullopt},
      {own, "tovik://other/index.html", std::nullopt},
      {own, "http://tovik.localhost/", std::nullopt},
  };
  for (const auto& [origin, uri, path] : cases) {
    EXPECT_EQ(page_request_path(uri, origin), path) << origin << " " << uri;
  }
  // Called without an origin, it answers for the tovik scheme's page.
  EXPECT_EQ(page_request_path("tovik://localhost/index.html"), "/index.html");
}

}  // namespace
}  // namespace tovik
