/*
 * Holds the product's fixed identity and main window settings, and combines them with the embedded
 * files and the origins into the description a shell runs from. The page's behaviour goes in as
 * callbacks that are called later, so what they capture has to stay valid until then.
 */
#include "page/shell_description.h"

#include "page/page_grant.h"

namespace tovik {
const AppIdentity& app_identity() {
  // Static, so the returned reference stays valid for the whole program.
  static constexpr AppIdentity identity{
      .product_name = "tovik",
      // From the build: CMake's project() version.
      .version = TOVIK_VERSION,
      .identifier = "com.orvanstead.tovik",
      .description = "Screenshot to WSL path inserter",
      .author = "orvanstead",
  };
  return identity;
}

const WindowDescription& main_window_description() {
  static constexpr WindowDescription window{
      .label = "main",
      .title = "tovik",
      .width = 320,
      .height = 156,
      .min_width = 280,
      .min_height = 116,
      .resizable = false,
      .maximizable = true,
      .minimizable = true,
      .closable = true,
      .decorations = false,
      .transparent = false,
      .shadow = true,
      .always_on_top = false,
      .skip_taskbar = true,
      .visible = true,
      .focused = true,
      .drag_drop_handling = false,
      .zoom_hotkeys = false,
  };
  return window;
}

ShellDescription product_shell_description(const EmbeddedFiles& files,
                                           const ShellOrigins& origins) {
  const AppIdentity& identity = app_identity();
  // Members not assigned below, such as `page_rest`, keep their defaults.
  ShellDescription description;
  description.window = main_window_description();
  description.product_name = std::string(identity.product_name);
  description.version = std::string(identity.version);
  description.icon = window_icon_image(files.window_icon_rgba());
  // Captures `files` by reference: the embedded files must outlive this description and every copy
  // of it.
  description.page.serve = [&files](std::string_view path) { return serve_web_asset(files, path); };
  description.origins = origins;
  // The origins are captured by value, so this callback does not depend on the caller's object,
  // and the policy uses the same origins as `description.origins`.
  description.page.policy = [origins](const WebAsset& asset, std::string_view nonce) {
    return html_content_security_policy(asset, nonce, origins);
  };
  description.page.may_call = page_may_call_shell_operation;
  return description;
}

}  // namespace tovik
