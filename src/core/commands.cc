#include "commands.h"

#include "hotkey.h"
#include "operations.h"

namespace tovik {
namespace {

// In the program every command waits in the App's lane until the start-up has
// registered the records, and after a failed start-up none runs. A caller that
// dispatches outside the lane still gets this refusal, with the shell's text, rather
// than a command body that reaches a record which is not there.
std::unexpected<std::string> not_registered(std::string_view record) {
  // Returns std::unexpected rather than a Reply, which lets it convert both in a return statement
  // and as the argument of a reply callback.
  return std::unexpected("the command needs " + std::string(record) + ", which is not registered");
}

}  // namespace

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
