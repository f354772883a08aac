// The commands the HUD page sends through the shell's bridge.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app.h"
#include "services.h"

namespace tovik {

/// Runs the command called `name` (exact, case-sensitive) and answers through
/// `reply`: at once; for `trigger_capture` from the worker when the capture has
/// ended; for `reload_settings` and `toggle_storage_mode` from the event loop once
/// their file work, handed to a worker, is done (later events wait for it). Returns
/// false, without replying, for a name that is not a command. Event-loop thread only.
bool dispatch_command(App& app, std::string_view name, const CommandReply& reply);

/// Reloads the settings file on a worker (reading it runs wsl.exe); then, on the
/// event loop, registers Alt+S again when that worked and hands over the outcome.
/// Events that arrive meanwhile wait in the App's lane. Needs SettingsState.
void reload_settings_handed_off(App& app,
                                std::function<void(std::expected<AppSettings, std::string>)> done);

/// Toggles the storage mode on a worker (the toggle writes settings.json), then
/// hands over the outcome on the event loop; events wait meanwhile. Needs
/// SettingsState.
void toggle_storage_mode_handed_off(
    App& app, std::function<void(std::expected<StorageMode, std::string>)> done);

/// Opens the settings file with the desktop's default application, started and
/// released. Error: "failed to open settings in editor: {error}".
std::expected<void, std::string> open_settings_in_editor(Shell& shell, const std::string& path);

}  // namespace tovik
