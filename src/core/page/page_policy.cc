#include "page/page_policy.h"

#include <string>
#include <vector>

namespace tovik {
namespace {

struct Directive {
  std::string_view name;
  std::vector<std::string> sources;
};

std::vector<std::string> sources(std::vector<std::string> fixed,
                                 const std::vector<std::string_view>& more) {
  for (std::string_view source : more) fixed.emplace_back(source);
  return fixed;
}

std::vector<Directive> policy_directives(const ShellOrigins& origins) {
  return {
      {"default-src", {"'self'"}},
      {"img-src", sources({"'self'", "data:", "blob:"}, origins.image_sources)},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"script-src", {"'self'"}},
      {"connect-src", sources({"'self'"}, origins.connect_sources)},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
  };
}

std::string policy_text(const std::vector<Directive>& directives) {
  std::string text;
  for (const Directive& d : directives) {
    if (!text.empty()) text += "; ";
    text += d.name;
    for (const std::string& source : d.sources) text += " " + source;
  }
  return text;
}

}  // namespace

const ShellOrigins& custom_scheme_origins() {
  static const ShellOrigins origins{
      .page = kPageOrigin,
      .image_sources = {"asset:", kAssetOriginPlain, kAssetOriginSecure},
      .connect_sources = {"ipc:", kIpcOriginPlain},
  };
  return origins;
}

std::string content_security_policy(const ShellOrigins& origins) {
  return policy_text(policy_directives(origins));
}

std::string html_content_security_policy(const WebAsset& asset, std::string_view nonce,
                                         const ShellOrigins& origins) {
  std::vector<Directive> directives = policy_directives(origins);
  for (Directive& d : directives) {
    if (d.name != "script-src") continue;
    if (asset.script_hash_source) d.sources.push_back(*asset.script_hash_source);
    if (!nonce.empty()) d.sources.push_back("'nonce-" + std::string(nonce) + "'");
  }
  return policy_text(directives);
}

}  // namespace tovik
