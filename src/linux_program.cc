// tovik on Linux: GTK 3, WebKitGTK and X11 for the desktop, POSIX for files and
// child processes.
#include <glib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/app.h"
#include "platform/gtk/gtk_clipboard.h"
#include "platform/gtk/gtk_loop.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_tray.h"
#include "platform/gtk/x11_hotkey.h"
#include "platform/posix/environment.h"
#include "platform/posix/file_system.h"
#include "platform/posix/process_runner.h"
#include "platform/posix/stack_thread.h"
#include "web_assets/packed_files.h"

namespace {

void print_help() {
  const tovik::AppIdentity& id = tovik::app_identity();
  std::printf(
      "%.*s %.*s - %.*s\n\n"
      "Usage: tovik [--help | --version]\n\n"
      "Starts the HUD window and the tray icon. Alt+S, the HUD's capture button or the\n"
      "tray's \"Trigger Capture\" open the screen clipping; the stored picture's path\n"
      "then replaces it on the clipboard.\n\n"
      "Settings: $XDG_CONFIG_HOME/%.*s/settings.json\n"
      "Log: standard output; TOVIK_LOG sets the level (or \"off\"), NO_COLOR turns\n"
      "colour off.\n",
      int(id.product_name.size()), id.product_name.data(), int(id.version.size()),
      id.version.data(), int(id.description.size()), id.description.data(),
      int(id.identifier.size()), id.identifier.data());
}

// Some answer without a window; nullopt means "start the program".
std::optional<int> answer_arguments(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    const tovik::AppIdentity& id = tovik::app_identity();
    std::printf("%.*s %.*s\n", int(id.product_name.size()), id.product_name.data(),
                int(id.version.size()), id.version.data());
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    print_help();
    return 0;
  }
  std::fprintf(stderr, "tovik: unexpected argument '%s'\nUsage: tovik [--help | --version]\n",
               argv[1]);
  return 2;
}

}  // namespace

namespace tovik {

int run_linux_program(int argc, char** argv, const std::function<void(gtk::GtkShell&)>& on_shell) {
  if (auto answered = answer_arguments(argc, argv)) return *answered;
  // The log goes to standard output; a reader that went away must not end the
  // program through SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  // The window's class, which desktops and window rules go by, is the program's name
  // whatever the executable is called.
  g_set_prgname(std::string(tovik::app_identity().product_name).c_str());
  if (auto ready = tovik::gtk::init_gtk(); !ready) {
    std::fprintf(stderr, "tovik: %s\n", ready.error().c_str());
    return 1;
  }

  tovik::posix::PosixEnvironment environment;
  // The Linux stand-ins for the \\wsl$ share and the drive letters.
  tovik::posix::PosixFileSystem files({.share_root = environment.get("TOVIK_WSL_SHARE_ROOT"),
                                       .running_distro = environment.get("WSL_DISTRO_NAME")});
  tovik::posix::PosixProcessRunner runner;
  tovik::gtk::GtkClipboardService clipboard;
  tovik::gtk::X11Hotkey hotkey;
  tovik::gtk::GtkTray tray;

  const tovik::DesktopPlatform platform{
      .hotkey = hotkey,
      .tray = tray,
      .clipboard = clipboard,
      .runner = runner,
      .files = files,
      .environment = environment,
      .embedded = tovik::packed_web_files(),
      .run_on_thread = tovik::posix::run_on_thread_with_stack,
      .create_shell = [&](tovik::ShellDescription description)
          -> std::expected<std::unique_ptr<tovik::Shell>, std::string> {
#ifndef NDEBUG
        description.developer_tools = g_getenv("TOVIK_DEVTOOLS") != nullptr;
#endif
        auto shell = tovik::gtk::GtkShell::create(std::move(description), runner);
        if (!shell) return std::unexpected(shell.error());
        if (on_shell) on_shell(**shell);
        return std::unique_ptr<tovik::Shell>(std::move(*shell));
      },
      // No clean-up of the program's own: settings are written at every change, and
      // a capture still waiting for the screen clip is not waited for.
      .end_process =
          [](int code) {
            std::fflush(nullptr);
            std::_Exit(code);
          }};
  return tovik::run_application(platform);
}

}  // namespace tovik
