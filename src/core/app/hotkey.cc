#include "app/hotkey.h"

#include <expected>
#include <string>

#include "app/operations.h"
#include "base/logging.h"

namespace tovik {
namespace {

std::expected<void, std::string> clear_and_register(App& app) {
  HotkeyService& hotkey = app.services().hotkey;
  if (auto cleared = hotkey.unregister_all(); !cleared) {
    return std::unexpected("failed to clear global shortcuts: " + cleared.error());
  }
  // A press during a reload waits for it, so the capture reads the new settings.
  auto registered = hotkey.register_alt_s(
      [&app](KeyState state) { app.in_order([&app, state] { handle_hotkey_event(app, state); }); });
  if (!registered) {
    return std::unexpected("failed to register global shortcut: " + registered.error());
  }
  return {};
}

// A refused move (a capture is snipping) leaves the status as it is, unreported.
void set_ready_message(App& app, std::string message) {
  if (AppState* state = app.state()) (void)state->transition(Phase::Idle, std::move(message));
}

}  // namespace

void register_hotkey(App& app) {
  if (auto registered = clear_and_register(app); !registered) {
    log_error("shortcut.register", std::nullopt,
              "global shortcut '" + std::string(kHotkeyText) + "' unavailable (" +
                  registered.error() + ")");
    set_ready_message(app, "Ready (no hotkey registered)");
    return;
  }
  log_info("shortcut.register", std::nullopt,
           "registered global shortcut: " + std::string(kHotkeyText));
  set_ready_message(app, "Ready (hotkey: " + std::string(kHotkeyText) + ")");
}

void handle_hotkey_event(App& app, KeyState state) {
  if (state == KeyState::Released) return;
  // The capture the page's button and the tray's item start too; nobody waits for it.
  operation_for_command("trigger_capture")->run(app, {});
}

}  // namespace tovik
