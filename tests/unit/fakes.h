// The one set of fakes of the services the core relies on, for the core's tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/web_assets.h"

namespace tovik::testing {

/// Page files held in memory, looked up by exact path.
class MemoryPage final : public EmbeddedFiles {
 public:
  std::map<std::string, EmbeddedFile, std::less<>> files;
  std::string icon;

  std::optional<EmbeddedFile> find(std::string_view path) const override {
    auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second;
  }
  std::string_view window_icon_rgba() const override { return icon; }
};

inline constexpr std::string_view kTestScriptHash = "'sha256-dGVzdCBzY3JpcHQ='";

/// A page shaped like the built one: markup that carries its module script's hash,
/// the script, a stylesheet and the icon; and a 32x32 window icon.
inline MemoryPage test_page() {
  MemoryPage page;
  page.files["/index.html"] = {
      "<!doctype html><script type=\"module\" src=\"/assets/index-T1.js\">",
      std::string(kTestScriptHash)};
  page.files["/assets/index-T1.js"] = {"console.log('hud');", ""};
  page.files["/assets/index-T1.css"] = {"body{}", ""};
  page.files["/brindex-icon.svg"] = {"<svg/>", ""};
  page.icon.resize(32 * 32 * 4);
  for (std::size_t i = 0; i < page.icon.size(); ++i) page.icon[i] = static_cast<char>(i % 251);
  return page;
}

}  // namespace tovik::testing
