/*
 * Starts helper programs and acts as foreign X clients, so that one test process can drive a whole
 * desktop. Shell commands run on a worker thread while the caller turns the GTK loop, because a
 * command may be waiting for this process to answer an X request. The foreign clients open X
 * connections of their own, which the server keeps apart from GTK's, and closing such a connection
 * gives up what it held. Selection ownership, read through GTK's default display, tells when the
 * tray and the window manager are ready.
 */
#include "desktop_env.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>

#include "platform/gtk/event_loop.h"

namespace tovik::testing {

Child::Child(std::vector<std::string> argv) {
  std::vector<char*> args;
  // These pointers lead into argv's own strings, so argv must stay unchanged until the spawn; the
  // null entry ends the list.
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  GPid pid = 0;
  // DO_NOT_REAP_CHILD leaves the exit status for the destructor's waitpid. After a failed spawn
  // pid_ stays -1 and started() is false.
  if (g_spawn_async(nullptr, args.data(), nullptr,
                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, &pid, nullptr)) {
    pid_ = pid;
  }
}

Child::~Child() {
  // Without this check a failed spawn would reach kill(-1), which signals every process the user
  // may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::string run_command(const std::string& command, std::chrono::milliseconds timeout) {
  auto output = std::async(std::launch::async, [command] {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    return text;
  });
  // The timeout bounds only the pumping; get() then waits until the command has ended.
  pump_until([&] { return output.wait_for(0s) == std::future_status::ready; }, timeout);
  return output.get();
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return gtk::iterate_until(done, timeout);
}

void pump_for(std::chrono::milliseconds time) {
  gtk::iterate_until([] { return false; }, time);
}

bool selection_owned(const std::string& name) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  return XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False)) != None;
}

unsigned long x11_window_of(void* widget) {
  return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(widget)));
}

void clear_clipboard() {
  Display* dpy = XOpenDisplay(nullptr);
  XSetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False), None, CurrentTime);
  XCloseDisplay(dpy);
}

StuckClipboardOwner::StuckClipboardOwner() : display_(XOpenDisplay(nullptr)) {
  auto* dpy = static_cast<Display*>(display_);
  // The window is never mapped and no events are read from this connection, so conversion requests
  // stay unanswered.
  Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False), window, CurrentTime);
  XSync(dpy, False);
}

StuckClipboardOwner::~StuckClipboardOwner() { XCloseDisplay(static_cast<Display*>(display_)); }

namespace {
// An X error handler gets no user pointer, so the code travels through this variable; 0 means no
// error.
int grab_error = 0;
int record_error(Display*, XErrorEvent* event) {
  grab_error = event->error_code;
  return 0;
}
}  // namespace

ForeignAltSGrab::ForeignAltSGrab() : display_(XOpenDisplay(nullptr)) {
  auto* dpy = static_cast<Display*>(display_);
  grab_error = 0;
  XSync(dpy, False);
  auto previous = XSetErrorHandler(record_error);
  XGrabKey(dpy, XKeysymToKeycode(dpy, XStringToKeysym("s")), Mod1Mask, DefaultRootWindow(dpy),
           False, GrabModeAsync, GrabModeAsync);
  // Waits until the server has processed the grab, so that a refusal arrives while record_error is
  // still installed.
  XSync(dpy, False);
  XSetErrorHandler(previous);
  held_ = grab_error == 0;
}

ForeignAltSGrab::~ForeignAltSGrab() { XCloseDisplay(static_cast<Display*>(display_)); }

NotificationArea::NotificationArea()
    : trayer_({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
               "24", "--SetDockType", "true"}) {
  running_ = trayer_.started() && pump_until([] { return selection_owned("_NET_SYSTEM_TRAY_S0"); });
}

NotificationArea::~NotificationArea() = default;

void start_window_manager() {
  // Being static, the child starts on the first call and is stopped at program exit.
  static auto wm = std::make_unique<Child>(std::vector<std::string>{"openbox"});
  // Openbox announces itself by owning the WM_S0 selection.
  pump_until([] { return selection_owned("WM_S0"); }, 10s);
}

}  // namespace tovik::testing
