#include "linux_save_clipboard.h"

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "core/app/save_clipboard.h"
#include "core/base/logging.h"
#include "platform/gtk/clipboard.h"
#include "platform/gtk/clipboard_text_server.h"
#include "platform/gtk/event_loop.h"
#include "platform/posix/environment.h"
#include "platform/posix/file_system.h"
#include "platform/posix/process_runner.h"
#include "program_entry.h"

namespace tovik {
namespace {

constexpr int kFailed = 1;

// The desktop's services for the store, which then prints its result itself.
int save_with_gtk(const SaveClipboardOptions& options, gtk::ClipboardTextServer* server) {
  posix::PosixEnvironment environment;
  posix::PosixFileSystem files({.share_root = environment.get("TOVIK_WSL_SHARE_ROOT"),
                                .running_distro = environment.get("WSL_DISTRO_NAME")});
  posix::PosixProcessRunner runner;
  gtk::GtkClipboardService reader;
  std::optional<gtk::ServedTextClipboard> served;
  if (server) served.emplace(reader, *server);
  ClipboardService& clipboard = served ? static_cast<ClipboardService&>(*served) : reader;
  return save_clipboard_and_print(options, clipboard, runner, files, environment);
}

}  // namespace

int run_save_clipboard(const SaveClipboardOptions& options) {
  // A reader of our output that went away must not end us through SIGPIPE halfway
  // through a store; the failed write is reported instead.
  signal(SIGPIPE, SIG_IGN);
  // Quiet by default: a shell that runs `$(tovik --save-clipboard)` shows the user
  // standard error, where only the failure's one line belongs.
  if (options.log == LogLines::Verbose) init_logging(LogStream::StandardError);

  // No window, so nothing for assistive technology to read; without this GTK's
  // accessibility bridge writes its warnings about a missing bus on standard error,
  // which holds only the failure's line.
  g_setenv("NO_AT_BRIDGE", "1", TRUE);

  gtk::ClipboardTextServer server;
  const bool copy = options.copy == ClipboardCopy::Copy;
  if (copy) {
    if (auto forked = server.fork_server(); !forked) {
      write_whole(stderr, forked.error() + "\n");
      return kFailed;
    }
  }
  if (auto ready = gtk::init_gtk(); !ready) {
    write_whole(stderr, ready.error() + "\n");
    return kFailed;
  }

  return save_with_gtk(options, copy ? &server : nullptr);
}

int run_paste_png(const SaveClipboardOptions& options) {
  if (isatty(STDOUT_FILENO) == 1) return print_save_clipboard_result(paste_to_terminal_refused());
  signal(SIGPIPE, SIG_IGN);
  if (options.log == LogLines::Verbose) init_logging(LogStream::StandardError);
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  if (auto ready = gtk::init_gtk(); !ready) {
    write_whole(stderr, ready.error() + "\n");
    return kFailed;
  }
  gtk::GtkClipboardService clipboard;
  return print_save_clipboard_result(paste_png(clipboard));
}

}  // namespace tovik
