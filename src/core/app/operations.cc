#include "app/operations.h"

#include <array>
#include <nlohmann/json.hpp>

#include "app/hotkey.h"
#include "base/logging.h"

namespace tovik {
namespace {

constexpr std::string_view kNull = "null";

void answer(const OperationDone& done, OperationResult result) {
  if (done) done(std::move(result));
}

// Paths and system texts may hold bytes that are not UTF-8; never let that throw.
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void trigger_capture(App& app, const OperationDone& done) {
  // The event loop goes on while the capture waits for the user's screen clip; the
  // outcome is handed over from the worker when the capture has ended.
  if (!done) return app.start_capture();
  app.start_capture([done](const CaptureOutcome& outcome) { done(outcome.to_json()); });
}

void toggle_storage_mode(App& app, const OperationDone& done) {
  toggle_storage_mode_handed_off(app, [done](const std::expected<StorageMode, std::string>& mode) {
    if (!mode) return answer(done, std::unexpected(mode.error()));
    answer(done, json_string(to_json_text(*mode)));
  });
}

void toggle_from_tray(App& app) {
  toggle_storage_mode_handed_off(app, [](const std::expected<StorageMode, std::string>& mode) {
    if (!mode) return log_error("storage_mode.toggle", std::nullopt, mode.error());
    log_info("storage_mode.toggle", std::nullopt,
             "switched to " + std::string(to_json_text(*mode)) + " mode");
  });
}

void reload_settings(App& app, const OperationDone& done) {
  reload_settings_handed_off(app, [done](std::expected<AppSettings, std::string> reloaded) {
    if (!reloaded) return answer(done, std::unexpected(reloaded.error()));
    answer(done, settings_to_compact_json(*reloaded));
  });
}

// The tray has no reply to give: a reload that failed is shown as a failed capture
// is, or the user would find out only when the next capture refuses the file. A
// capture that runs keeps its own status; the log still has the reload's failure.
// Success needs nothing here: registering Alt+S again has set the Ready line.
void reload_from_tray(App& app) {
  reload_settings_handed_off(app, [&app](const std::expected<AppSettings, std::string>& reloaded) {
    if (reloaded) return;
    log_error("settings.reload", std::nullopt, reloaded.error());
    if (AppState* state = app.state(); state && state->fail_outside_capture(reloaded.error())) {
      show_main_window(app);
    }
  });
}

void open_config(App& app, const OperationDone& done) {
  const std::string& path = app.settings()->path();
  if (auto opened = open_settings_in_editor(app.services().shell, path); !opened) {
    return answer(done, std::unexpected(opened.error()));
  }
  answer(done, json_string(path));
}

void quit(App& app, const OperationDone& done) {
  app.services().shell.quit(0);
  answer(done, std::string(kNull));
}

void hide_app(App& app, const OperationDone& done) {
  if (app.tray_state.load(std::memory_order_relaxed)) {
    hide_main_window(app);
  } else {
    log_error("tray.unavailable", std::nullopt, "Tray icon unavailable; refusing to hide window");
  }
  answer(done, std::string(kNull));
}

void toggle_window(App& app, const OperationDone& done) {
  toggle_main_window(app);
  answer(done, std::string(kNull));
}

void get_status(App& app, const OperationDone& done) {
  answer(done, app.state()->snapshot().to_json());
}

void get_storage_mode(App& app, const OperationDone& done) {
  answer(done, json_string(to_json_text(app.settings()->storage_mode())));
}

void drag_window(App& app, const OperationDone& done) {
  if (!app.window_exists())
    return answer(done, std::unexpected(std::string("main window not found")));
  if (auto started = app.services().shell.start_drag(); !started) {
    return answer(done, std::unexpected("failed to get window handle: " + started.error()));
  }
  answer(done, std::string(kNull));
}

// Ctrl+E in the page calls this to check the command path from a key press to an
// answer; it does nothing on purpose, and the page ignores its answer.
void test_error(App&, const OperationDone& done) { answer(done, std::string(kNull)); }

// In the program every command waits in the App's lane until the start-up has
// registered the records, and after a failed start-up none runs. A caller that
// dispatches outside the lane still gets this refusal, with the shell's text, rather
// than a command body that reaches a record which is not there.
std::unexpected<std::string> not_registered(std::string_view record) {
  return std::unexpected("the command needs " + std::string(record) + ", which is not registered");
}

constexpr std::array kOperations{
    Operation{"trigger_capture", "trigger_capture", Needs::Both, trigger_capture, nullptr},
    Operation{"toggle_storage_mode", "toggle_storage_mode", Needs::SettingsState,
              toggle_storage_mode, toggle_from_tray},
    Operation{"reload_settings", "reload_settings", Needs::SettingsState, reload_settings,
              reload_from_tray},
    Operation{"open_config", "open_config", Needs::SettingsState, open_config, nullptr},
    Operation{"quit_app", "quit", Needs::Nothing, quit, nullptr},
    Operation{"hide_app", "", Needs::Nothing, hide_app, nullptr},
    Operation{"", "toggle_window", Needs::Nothing, toggle_window, nullptr},
    Operation{"get_status", "", Needs::AppState, get_status, nullptr},
    Operation{"get_storage_mode", "", Needs::SettingsState, get_storage_mode, nullptr},
    Operation{"drag_window", "", Needs::Nothing, drag_window, nullptr},
    Operation{"test_error", "", Needs::Nothing, test_error, nullptr},
};

}  // namespace

const Operation* operation_for_command(std::string_view name) {
  if (name.empty()) return nullptr;
  for (const Operation& operation : kOperations) {
    if (operation.command == name) return &operation;
  }
  return nullptr;
}

const Operation* operation_for_menu_item(std::string_view id) {
  if (id.empty()) return nullptr;
  for (const Operation& operation : kOperations) {
    if (operation.menu_item == id) return &operation;
  }
  return nullptr;
}

std::string_view missing_record(const App& app, const Operation& operation) {
  const bool state = operation.needs == Needs::AppState || operation.needs == Needs::Both;
  const bool settings = operation.needs == Needs::SettingsState || operation.needs == Needs::Both;
  if (state && !app.state()) return "AppState";
  if (settings && !app.settings())
    return operation.needs == Needs::Both ? "AppState" : "SettingsState";
  return {};
}

bool dispatch_command(App& app, std::string_view name, const CommandReply& reply) {
  const Operation* operation = operation_for_command(name);
  if (!operation) return false;
  if (const std::string_view missing = missing_record(app, *operation); !missing.empty()) {
    reply(not_registered(missing));
    return true;
  }
  operation->run(app, reply);
  return true;
}

void reload_settings_handed_off(App& app,
                                std::function<void(std::expected<AppSettings, std::string>)> done) {
  using Reloaded = std::expected<AppSettings, std::string>;
  SettingsState* settings = app.settings();
  app.hand_off<Reloaded>([settings] { return settings->reload(); },
                         [&app, done = std::move(done)](Reloaded reloaded) {
                           if (reloaded) register_hotkey(app);
                           done(std::move(reloaded));
                         });
}

void toggle_storage_mode_handed_off(
    App& app, std::function<void(std::expected<StorageMode, std::string>)> done) {
  using Toggled = std::expected<StorageMode, std::string>;
  SettingsState* settings = app.settings();
  app.hand_off<Toggled>([settings] { return settings->toggle_storage_mode(); }, std::move(done));
}

std::expected<void, std::string> open_settings_in_editor(Shell& shell, const std::string& path) {
  if (auto opened = shell.open_path(path); !opened) {
    return std::unexpected("failed to open settings in editor: " + opened.error());
  }
  return {};
}

}  // namespace tovik
