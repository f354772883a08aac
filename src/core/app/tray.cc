/*
 * Puts the tray icon in place and turns menu choices and clicks into operations of the App. The
 * build step hands the tray service the menu, the icon and two callbacks. Each callback only
 * queues its event through App::in_order, so the handlers run in turn with the App's other events.
 */
#include "app/tray.h"

#include "app/hotkey.h"
#include "app/operations.h"
#include "base/logging.h"
#include "page/page_files.h"

namespace tovik {

const std::vector<TrayMenuItem>& tray_menu_items() {
  static const std::vector<TrayMenuItem> items{
      {"trigger_capture", "Trigger Capture"},        {"toggle_window", "Show/Hide Window"},
      {"toggle_storage_mode", "Toggle WSL/Windows"}, {"open_config", "Open Config"},
      {"reload_settings", "Reload Settings"},        {"quit", "Quit"},
  };
  return items;
}

void build_tray(App& app) { build_tray(app, app.services().embedded.window_icon_rgba()); }

void build_tray(App& app, std::string_view icon_rgba) {
  const RgbaImage image = window_icon_image(icon_rgba);
  // A zero width marks an unusable icon; it is only logged, and the tray is still created with the
  // empty image.
  if (image.width == 0) log_error("tray.icon.missing", std::nullopt, "Default window icon missing");
  auto created = app.services().tray.create(
      std::string(kTrayId), tray_menu_items(), image, /*tooltip=*/"",
      [&app](const std::string& id) { app.in_order([&app, id] { handle_menu_event(app, id); }); },
      [&app](TrayClick click) {
        // The click is copied, since the queued step may run after this callback has returned; the
        // App is held by reference and must outlive it.
        app.in_order([&app, click] { handle_tray_icon_event(app, click); });
      });
  if (!created) {
    log_error("tray.setup", std::nullopt, "failed to build tray icon: " + created.error());
    return;
  }
  app.tray_state.store(true, std::memory_order_relaxed);
  log_info("tray.ready", std::nullopt, "Tray menu initialized (toggle/config/quit)");
}

// Without the record it needs, an item does nothing: the tray exists only once the
// start-up has registered them.
void handle_menu_event(App& app, std::string_view item_id) {
  const Operation* operation = operation_for_menu_item(item_id);
  if (!operation || !missing_record(app, *operation).empty()) return;
  // An operation's own tray form takes precedence over its general run.
  if (operation->from_tray) return operation->from_tray(app);
  operation->run(app, {});
}

void handle_tray_icon_event(App& app, TrayClick click) {
  if (click == TrayClick::LeftUp) toggle_main_window(app);
}

}  // namespace tovik
