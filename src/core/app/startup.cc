#include "app/startup.h"

#include <cstdio>
#include <string>

#include "app/hotkey.h"
#include "app/operations.h"
#include "app/tray.h"
#include "base/logging.h"
#include "page/page_files.h"
#include "page/page_rest.h"
#include "page/shell_description.h"

namespace tovik {
namespace {

using LoadedSettings = std::expected<std::unique_ptr<SettingsState>, std::string>;

// The rest of the start-up, on the event loop once the settings are read.
void finish_setup(App& app, LoadedSettings loaded) {
  if (!loaded) return app.fail_start(loaded.error());
  const AppServices& s = app.services();
  app.register_settings(std::move(*loaded));
  app.tray_state.store(false, std::memory_order_relaxed);
  app.window_visible.store(false, std::memory_order_relaxed);

  register_hotkey(app);
  if (app.window_exists()) {
    if (auto skipped = s.shell.set_skip_taskbar(true); !skipped) {
      log_error("window.skip_taskbar.fail", std::nullopt,
                "failed to set skip taskbar: " + skipped.error());
    }
  }
  build_tray(app);
  show_main_window(app);
  app.finish_start();
}

// A close request decided now: hidden to the tray, or let through without one.
CloseAction close_action(App& app) {
  if (!app.tray_state.load(std::memory_order_relaxed)) {
    log_error("tray.unavailable", std::nullopt,
              "Tray icon unavailable; allowing window close to exit");
    app.mark_window_closed();
    return CloseAction::Close;
  }
  (void)app.services().shell.hide();
  app.window_visible.store(false, std::memory_order_relaxed);
  return CloseAction::KeepOpen;
}

}  // namespace

std::expected<void, std::string> setup_application(App& app) {
  const AppServices& s = app.services();

  app.register_state(std::make_unique<AppState>(
      [&shell = s.shell](std::string_view event, const std::string& json) {
        return shell.publish(std::string(event), json);
      }));
  const SettingsServices services{s.files, s.runner, s.environment};
  // Detection may wait on a hung wsl.exe for its whole time-out: never on the loop.
  app.hand_off<LoadedSettings>(
      [services] { return load_or_create_settings(services); },
      [&app](LoadedSettings loaded) { finish_setup(app, std::move(loaded)); });
  return {};
}

CloseAction handle_close_request(App& app) {
  // After the start-up the tray is there to hide to, and hiding needs nothing a
  // reload on a worker changes: answered at once, so the HUD still closes while
  // wsl.exe hangs. Before it, the request waits in the lane with every other event and
  // is decided in its turn, as if it came then.
  if (app.started()) return close_action(app);
  app.in_order([&app] {
    if (close_action(app) == CloseAction::Close) app.services().shell.quit(0);
  });
  return CloseAction::KeepOpen;
}

std::expected<void, std::string> check_application_description(const EmbeddedFiles& embedded) {
  const WindowDescription& window = main_window_description();
  if (window.label != "main") return std::unexpected("the HUD window must be labelled main");
  const WebAsset index = serve_web_asset(embedded, "/");
  if (index.path != "/index.html" || index.body.empty()) {
    return std::unexpected(std::string("the embedded page index.html is missing or damaged"));
  }
  if (!index.script_hash_source) {
    return std::unexpected(std::string("the embedded page index.html has no script hash"));
  }
  return {};
}

namespace {

void write_fatal(const DesktopPlatform& platform, const std::string& line) {
  if (platform.fatal) return platform.fatal(line);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

std::expected<ShellDescription, std::string> describe_application(const DesktopPlatform& platform) {
  if (auto checked = check_application_description(platform.embedded); !checked) {
    return std::unexpected(checked.error());
  }
  ShellDescription description =
      product_shell_description(platform.embedded, platform.page_origins);
  description.page_rest = page_rest_delay(platform.environment.get("TOVIK_PAGE_REST_MS"));
  return description;
}

// The description is built on a thread of its own, so that it has the same stack on
// every platform whatever the main thread was given; a failure to create that
// thread and a failure inside it both end the start-up.
std::expected<ShellDescription, std::string> build_description(const DesktopPlatform& platform) {
  std::expected<ShellDescription, std::string> built = std::unexpected(std::string("not built"));
  auto started = platform.run_on_thread(kDescriptionStackBytes, [&] {
    try {
      built = describe_application(platform);
    } catch (...) {
      built = std::unexpected(std::string("building the description threw"));
    }
  });
  if (!started) {
    return std::unexpected("unable to create thread with " +
                           std::to_string(kDescriptionStackBytes / (std::size_t{1024} * 1024)) +
                           "MiB stack: " + started.error());
  }
  if (!built) return std::unexpected("failed to create the application context: " + built.error());
  return built;
}

void install_handlers(App& app, Shell& shell) {
  shell.set_command_handler(
      [&app](const std::string& name, const std::string&, const CommandReply& reply) {
        app.in_order([&app, name, reply] {
          try {
            if (!dispatch_command(app, name, reply)) {
              reply(std::unexpected("unknown command: " + name));
            }
          } catch (...) {
            reply(std::unexpected("the command " + name + " failed"));
          }
        });
      });
  shell.set_close_handler([&app] { return handle_close_request(app); });
}

}  // namespace

int run_application(const DesktopPlatform& platform) {
  init_logging();
  auto description = build_description(platform);
  if (!description) {
    write_fatal(platform, description.error());
    return kExitDescriptionFailed;
  }
  auto shell = platform.create_shell(std::move(*description));
  if (!shell) {
    write_fatal(platform, "error while running tovik application: " + shell.error());
    return kExitStartFailed;
  }
  // The one owner of the background work: the pool, and the file work given up on.
  auto background = std::make_unique<BackgroundWork>(
      platform.files, platform.worker_threads, TaskPoolRest{.at_rest = platform.give_back_memory});
  SteadyWaitClock clock;
  App app({.shell = **shell,
           .hotkey = platform.hotkey,
           .tray = platform.tray,
           .clipboard = platform.clipboard,
           .runner = platform.runner,
           .files = platform.files,
           .environment = platform.environment,
           .tasks = background->tasks(),
           .background = *background,
           .clock = clock,
           .embedded = platform.embedded});
  install_handlers(app, **shell);
  if (platform.listen_for_show_requests) {
    platform.listen_for_show_requests([&app] {
      app.in_order([&app] {
        log_info("app.second_start", std::nullopt, "another start of tovik: the HUD is shown");
        show_main_window(app);
      });
    });
  }
  auto ran = (*shell)->run([&app] { return setup_application(app); });
  int exit_code = ran ? *ran : kExitStartFailed;
  if (!ran) write_fatal(platform, "error while running tovik application: " + ran.error());
  if (const auto& start_error = app.start_error(); ran && start_error) {
    exit_code = kExitStartFailed;
    write_fatal(platform, "error while running tovik application: " + *start_error);
    if (platform.show_start_failure) platform.show_start_failure(*start_error);
  }
  if (platform.end_process) platform.end_process(exit_code);
  // Captures still running use the records: they end before the records go, and
  // file work given up on ends before the platform's files go.
  background.reset();
  return exit_code;
}

}  // namespace tovik
