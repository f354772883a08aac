// The operations that the page, the tray and the hotkey share, in one table: what
// each does, the page's command name and the tray's item id it answers to, and the
// record it needs. The page hears every outcome as its reply (its commands come
// through dispatch_command); the tray reports only where a row says so; the hotkey
// starts a capture and hears nothing.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/services.h"

namespace tovik {

/// An operation's outcome: the JSON value the page receives, or the failure text.
using OperationResult = std::expected<std::string, std::string>;
/// Receives the outcome once: at once, from the loop after a step handed to a
/// worker, or from the capture's worker. May be empty.
using OperationDone = std::function<void(OperationResult)>;

/// What an operation works on besides the App itself.
enum class Needs { Nothing, AppState, SettingsState, Both };

struct Operation {
  std::string_view command;    ///< the page's command; empty: the page has none
  std::string_view menu_item;  ///< the tray's item id; empty: not in the menu
  Needs needs;
  void (*run)(App& app, const OperationDone& done);
  /// How the tray runs it when the tray reports the outcome itself; null: `run` with
  /// no one to hear it.
  void (*from_tray)(App& app);
};

/// The row for the page's command, or null.
const Operation* operation_for_command(std::string_view name);
/// The row for the tray's item, or null.
const Operation* operation_for_menu_item(std::string_view id);
/// The record the operation needs and the App lacks ("AppState", "SettingsState"),
/// or empty when it has what it needs.
std::string_view missing_record(const App& app, const Operation& operation);

/// Runs the page's command called `name` (exact, case-sensitive) and answers through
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
