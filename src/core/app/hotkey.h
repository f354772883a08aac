// The global capture shortcut, Alt+S, over the platform's hotkey service.
#pragma once

#include <string_view>

#include "app/app.h"
#include "base/services.h"

namespace tovik {

/// How the shortcut is named in messages.
inline constexpr std::string_view kHotkeyText = "ALT+S";

/// Clears this program's shortcuts and registers Alt+S again; the outcome is logged
/// and becomes the status message (unless a capture's phase forbids the move to
/// idle). Event-loop thread only.
void register_hotkey(App& app);

/// A press starts a capture as a detached background task; a release is ignored.
void handle_hotkey_event(App& app, KeyState state);

}  // namespace tovik
