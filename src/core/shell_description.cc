/*
 * Fills one ShellDescription from the identity, the window description, the embedded files and the
 * given origins, leaving start path and developer tools at their defaults.
 */
#include "shell_description.h"

#include "app_identity.h"
#include "page_grant.h"

namespace tovik {
namespace {

constexpr std::uint32_t kIconSide = 32;

}  // namespace

ShellDescription product_shell_description(const EmbeddedFiles& files,
                                           const ShellOrigins& origins) {
  const AppIdentity& identity = app_identity();
  ShellDescription description;
  description.window = main_window_description();
  description.product_name = std::string(identity.product_name);
  description.version = std::string(identity.version);
  const std::string_view icon = files.window_icon_rgba();
  // Only exactly 32 x 32 x 4 = 4096 bytes make an icon; any other size leaves the default one.
  if (icon.size() == std::size_t{kIconSide} * kIconSide * 4) {
    description.icon = {kIconSide, kIconSide, std::vector<std::uint8_t>(icon.begin(), icon.end())};
  }
  description.page.serve = [&files](std::string_view path) { return serve_web_asset(files, path); };
  description.origins = origins;
  // Holds its own copy of the origins, whereas `serve` above keeps a reference to `files`.
  description.page.policy = [origins](const WebAsset& asset, std::string_view nonce) {
    return html_content_security_policy(asset, nonce, origins);
  };
  description.page.may_call = page_may_call_shell_operation;
  return description;
}

}  // namespace tovik
