#include "commands.h"

#include <array>
#include <nlohmann/json.hpp>

#include "hotkey.h"
#include "logging.h"

namespace tovik {
namespace {

using Reply = std::expected<std::string, std::string>;

constexpr std::string_view kNull = "null";

// Paths and system texts may hold bytes that are not UTF-8; never let that throw.
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The shell holds back page commands until the setup hook has run, so these are
// only reached by a caller that skipped it.
std::unexpected<std::string> not_registered(std::string_view record) {
  return std::unexpected("the command needs " + std::string(record) + ", which is not registered");
}

Reply get_status(App& app) {
  if (!app.state()) return not_registered("AppState");
  return app.state()->snapshot().to_json();
}

Reply get_storage_mode(App& app) {
  if (!app.settings()) return not_registered("SettingsState");
  return json_string(to_json_text(app.settings()->storage_mode()));
}

Reply open_config(App& app) {
  if (!app.settings()) return not_registered("SettingsState");
  const std::string& path = app.settings()->path();
  if (auto opened = open_settings_in_editor(app.services().shell, path); !opened) {
    return std::unexpected(opened.error());
  }
  return json_string(path);
}

Reply hide_app(App& app) {
  if (app.tray_state.load(std::memory_order_relaxed)) {
    hide_main_window(app);
  } else {
    log_error("tray.unavailable", std::nullopt, "Tray icon unavailable; refusing to hide window");
  }
  return std::string(kNull);
}

Reply drag_window(App& app) {
  if (!app.window_exists()) return std::unexpected(std::string("main window not found"));
  if (auto started = app.services().shell.start_drag(); !started) {
    return std::unexpected("failed to get window handle: " + started.error());
  }
  return std::string(kNull);
}

Reply quit_app(App& app) {
  app.services().shell.quit(0);
  return std::string(kNull);
}

// Ctrl+E in the page calls this to check the command path from a key press to an
// answer; it does nothing on purpose, and the page ignores its answer.
Reply test_error(App&) { return std::string(kNull); }

struct Command {
  std::string_view name;
  Reply (*run)(App&);
};

constexpr std::array kCommands{
    Command{"get_status", get_status},   Command{"get_storage_mode", get_storage_mode},
    Command{"open_config", open_config}, Command{"hide_app", hide_app},
    Command{"drag_window", drag_window}, Command{"quit_app", quit_app},
    Command{"test_error", test_error},
};

}  // namespace

bool dispatch_command(App& app, std::string_view name, const CommandReply& reply) {
  if (name == "trigger_capture") {
    if (!app.state() || !app.settings()) {
      reply(not_registered("AppState"));
      return true;
    }
    // The event loop goes on while the capture waits for the user's screen clip;
    // the page's promise is answered from the worker when the capture has ended.
    app.start_capture([reply](const CaptureOutcome& outcome) { reply(outcome.to_json()); });
    return true;
  }
  if (name == "reload_settings" || name == "toggle_storage_mode") {
    if (!app.settings()) {
      reply(not_registered("SettingsState"));
    } else if (name == "reload_settings") {
      reload_settings_handed_off(app, [reply](std::expected<AppSettings, std::string> reloaded) {
        if (!reloaded) return reply(std::unexpected(reloaded.error()));
        reply(settings_to_compact_json(*reloaded));
      });
    } else {
      toggle_storage_mode_handed_off(app, [reply](std::expected<StorageMode, std::string> mode) {
        if (!mode) return reply(std::unexpected(mode.error()));
        reply(json_string(to_json_text(*mode)));
      });
    }
    return true;
  }
  for (const Command& command : kCommands) {
    if (command.name == name) {
      reply(command.run(app));
      return true;
    }
  }
  return false;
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
