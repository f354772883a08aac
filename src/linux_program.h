// tovik on Linux: GTK 3, WebKitGTK and X11 for the desktop, POSIX for files and
// child processes, the page packed into the program.
#pragma once

#include <functional>

#include "platform/gtk/shell.h"

namespace tovik {

/// The whole program: answers --help and --version, or builds the layers' services
/// and runs the application. `on_shell`, when given, sees the shell once it exists
/// (on the GTK thread, before the event loop runs). Returns the exit code.
int run_linux_program(int argc, char** argv,
                      const std::function<void(gtk::GtkShell&)>& on_shell = {});

}  // namespace tovik
