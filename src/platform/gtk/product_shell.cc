// The product's own shell configuration, kept apart so that the shell itself can be
// built and tested with other pages.
#include <glib.h>

#include "platform/gtk/gtk_shell.h"

namespace tovik {

GtkShellConfig product_shell_config(const EmbeddedFiles& files) {
  const AppIdentity& identity = app_identity();
  GtkShellConfig config;
  config.window = main_window_description();
  config.product_name = std::string(identity.product_name);
  config.version = std::string(identity.version);
  const std::string_view icon = files.window_icon_rgba();
  if (icon.size() == 32 * 32 * 4) {
    config.icon.width = 32;
    config.icon.height = 32;
    config.icon.pixels.assign(icon.begin(), icon.end());
  }
  config.page.serve = [&files](std::string_view path) { return serve_web_asset(files, path); };
  config.page.policy = html_content_security_policy;
  config.page.may_call = page_may_call_shell_operation;
#ifndef NDEBUG
  config.developer_tools = g_getenv("TOVIK_DEVTOOLS") != nullptr;
#endif
  return config;
}

}  // namespace tovik
