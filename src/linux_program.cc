// tovik on Linux: GTK 3, WebKitGTK and X11 for the desktop, POSIX for files and
// child processes.
#include <glib.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/app/startup.h"
#include "core/settings/settings_file.h"
#include "linux_save_clipboard.h"
#include "packed_page/packed_files.h"
#include "platform/gtk/clipboard.h"
#include "platform/gtk/event_loop.h"
#include "platform/gtk/global_hotkey.h"
#include "platform/gtk/shell.h"
#include "platform/gtk/single_instance.h"
#include "platform/gtk/tray_icon.h"
#include "platform/posix/environment.h"
#include "platform/posix/file_system.h"
#include "platform/posix/process_runner.h"
#include "platform/posix/stack_thread.h"
#include "platform/posix/stale_files.h"
#include "platform/posix/termination.h"
#include "program_entry.h"

namespace tovik {
namespace {

// Started from a desktop menu, tovik has no terminal: a failed start says why in a
// dialog, and the process ends once the user has closed it.
void show_start_failure(const std::string& reason, const std::string& settings) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                             std::string(kStartFailureTitle).c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           start_failure_text(reason, settings).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(kStartFailureTitle).c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace

int run_linux_program(int argc, char** argv, const std::function<void(gtk::GtkShell&)>& on_shell) {
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const std::string settings =
      "$XDG_CONFIG_HOME/" + std::string(app_identity().identifier) + "/settings.json";
  const ProgramArguments arguments =
      answer_program_arguments(args, {.program_name = "tovik", .settings_path = settings});
  if (arguments.outcome != ArgumentsOutcome::CarryOut) return exit_code_of(arguments.outcome);
  const CommandLine& command = arguments.command;
  if (command.mode == ProgramMode::SaveClipboard) return run_save_clipboard(command.save);
  if (command.mode == ProgramMode::PastePng) return run_paste_png(command.save);

  // The log goes to standard output; a reader that went away must not end the
  // program through SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  tovik::posix::end_on_termination_signals();
  // The window's class, which desktops and window rules go by, is the program's name
  // whatever the executable is called.
  g_set_prgname(std::string(tovik::app_identity().product_name).c_str());
  // WebKitGTK picks how this process shows the page before the view's own setting (no
  // hardware acceleration) applies: without this it sets up OpenGL here too, which
  // without a GPU means a software renderer with a thread per core, for a card the page
  // paints the same without it. Set before any thread starts; the user's own choice stays.
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  // Likewise its memory-pressure monitor: a thread of this process that reads
  // /proc/meminfo every few seconds for as long as the program runs, to tell the page's
  // process to drop its caches, which a card this small hardly has.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  // The JavaScript engine in this process (it carries the page's messages) marks its
  // small heap with a helper thread per core otherwise, each of which stays 10 s after a
  // collection; one marker does it alone, with no thread of its own.
  g_setenv("JSC_numberOfGCMarkers", "1", FALSE);
  // GLib's pool for the toolkit's background work keeps an idle thread 15 s; a tray
  // program that rests for hours has no use for it after a second.
  g_thread_pool_set_max_idle_time(1000);
  // One heap for every thread: the trim at rest gives back the free pages at the end
  // of glibc's main heap only, and the other threads' heaps would keep a 4K picture's
  // pages there for good. The encoder's threads allocate a few times per strip, so
  // they hardly wait for each other at the one heap's lock.
  mallopt(M_ARENA_MAX, 1);
  if (auto ready = tovik::gtk::init_gtk(); !ready) {
    std::fprintf(stderr, "tovik: %s\n", ready.error().c_str());
    return 1;
  }

  tovik::posix::PosixEnvironment environment;
  // One tovik per display and settings folder; a second start shows the first's HUD.
  const auto config_dir = environment.config_dir();
  auto claim = tovik::gtk::SingleInstance::claim(
      std::string(gdk_display_get_name(gdk_display_get_default())) + "\n" +
      config_dir.value_or(std::string()));
  switch (claim.outcome) {
    case tovik::gtk::InstanceClaim::Outcome::AnotherRuns:
      std::fputs(claim.shown ? "tovik: already running; its HUD is shown\n"
                             : "tovik: already running, but it did not answer\n",
                 stderr);
      return 0;
    case tovik::gtk::InstanceClaim::Outcome::Unavailable:
      std::fprintf(stderr, "tovik: cannot tell whether another tovik runs (%s); starting\n",
                   claim.why.c_str());
      break;
    case tovik::gtk::InstanceClaim::Outcome::First:
      break;
  }
  auto& instance = claim.instance;
  // A process killed while it replaced settings.json leaves its temporary file.
  if (auto dir = environment.config_dir()) {
    tovik::posix::remove_stale_temporaries(*dir + "/" + std::string(tovik::kSettingsFileName));
  }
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
      .end_process = end_process_at_once,
      // Freed buffers stay with glibc's arenas (one per thread that allocated them)
      // until trimmed; the trim also gives back the free pages inside each arena.
      .give_back_memory = [] { malloc_trim(0); },
      .show_start_failure =
          [&](const std::string& reason) {
            // Nothing runs any more: a start made while the dialog is up (the file
            // corrected, or not) goes ahead on its own instead of asking this one.
            instance.reset();
            show_start_failure(
                reason, config_dir ? *config_dir + "/" + std::string(kSettingsFileName) : settings);
          },
      .listen_for_show_requests =
          [&instance](std::function<void()> show_hud) {
            if (instance) instance->on_show_request(std::move(show_hud));
          }};
  return tovik::run_application(platform);
}

}  // namespace tovik
