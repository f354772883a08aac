// The operations that the page, the tray and the hotkey share, in one table: what
// each does, the page's command name and the tray's item id it answers to, and the
// record it needs. The page hears every outcome as its reply; the tray reports only
// where a row says so; the hotkey starts a capture and hears nothing.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app.h"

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
  /// How the tray reports the outcome; null: it does not.
  void (*tray_report)(App& app, const OperationResult& outcome);
};

/// The row for the page's command, or null.
const Operation* operation_for_command(std::string_view name);
/// The row for the tray's item, or null.
const Operation* operation_for_menu_item(std::string_view id);
/// The record the operation needs and the App lacks ("AppState", "SettingsState"),
/// or empty when it has what it needs.
std::string_view missing_record(const App& app, const Operation& operation);

}  // namespace tovik
