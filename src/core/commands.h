// The commands the HUD page sends through the shell's bridge.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app.h"
#include "services.h"

namespace tovik {

/// Runs the command called `name` (exact, case-sensitive) and answers through
/// `reply`, at once or, for `trigger_capture`, from the worker when the capture has
/// ended. Returns false, without replying, for a name that is not a command.
/// Event-loop thread only.
bool dispatch_command(App& app, std::string_view name, const CommandReply& reply);

/// Opens the settings file with the desktop's default application, started and
/// released. Error: "failed to open settings in editor: {error}".
std::expected<void, std::string> open_settings_in_editor(Shell& shell, const std::string& path);

}  // namespace tovik
