// The tray icon with its six-item menu, over the platform's tray service.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "base/services.h"

namespace tovik {

inline constexpr std::string_view kTrayId = "tovik-tray";

/// The menu, in display order: ids and labels.
const std::vector<TrayMenuItem>& tray_menu_items();

/// Builds the icon and its menu once, during setup, with the default window icon. A
/// failure is logged and leaves TrayState false; the setup goes on.
void build_tray(App& app);
/// The same with another 32x32 RGBA icon; anything else counts as no icon.
void build_tray(App& app, std::string_view icon_rgba);

/// A chosen menu item; unknown ids are ignored. The storage-mode toggle and the
/// reload do their file work on a worker; later events wait for it (App::in_order).
void handle_menu_event(App& app, std::string_view item_id);

/// A left-button release toggles the window; every other event is ignored.
void handle_tray_icon_event(App& app, TrayClick click);

}  // namespace tovik
