#include "clipboard_text_server.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "event_loop.h"

namespace tovik::gtk {
namespace {

using posix::UniqueFd;

// The server's answer once it owns the clipboard; anything else is its error text.
constexpr std::string_view kOwned = "owned";
// Ends the text: a caller that died halfway through must not get half a path served.
constexpr char kEndOfText = '\0';

std::string system_error(int code) { return std::strerror(code); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// ------------------------------------------------------------ the server process

struct Served {
  std::string text;
  bool lost = false;
};

void on_get(GtkClipboard*, GtkSelectionData* data, guint, gpointer user) {
  const std::string& text = static_cast<Served*>(user)->text;
  gtk_selection_data_set_text(data, text.data(), static_cast<gint>(text.size()));
}

void on_clear(GtkClipboard*, gpointer user) { static_cast<Served*>(user)->lost = true; }

// Out of the caller's session (no hang-up when its terminal closes) and off its
// streams and descriptors: `p=$(tovik --save-clipboard)` reads until every writer
// of its pipe is gone, and must not wait for us.
void detach(int keep_a, int keep_b) {
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  }
  const unsigned low = static_cast<unsigned>(std::min(keep_a, keep_b));
  const unsigned high = static_cast<unsigned>(std::max(keep_a, keep_b));
  ::close_range(3, low - 1, 0);
  ::close_range(low + 1, high - 1, 0);
  ::close_range(high + 1, ~0U, 0);
}

std::expected<void, std::string> take_clipboard(Served& served) {
  if (auto ready = init_gtk(); !ready) return ready;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  int count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  // GTK checks with the X server that the selection is ours before it says so.
  const bool owned = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count),
                                                 on_get, on_clear, &served);
  gtk_target_table_free(targets, count);
  if (!owned) return std::unexpected("another program kept the X clipboard");
  return {};
}

[[noreturn]] void run_server(UniqueFd from_caller, UniqueFd to_caller) {
  detach(from_caller.get(), to_caller.get());
  Served served{read_to_end(from_caller.get())};
  from_caller.reset();
  if (served.text.empty() || served.text.back() != kEndOfText) ::_exit(0);
  served.text.pop_back();

  if (auto taken = take_clipboard(served); !taken) {
    (void)write_all(to_caller.get(), taken.error());
    ::_exit(1);
  }
  (void)write_all(to_caller.get(), kOwned);
  to_caller.reset();

  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // With a clipboard manager running, it takes a copy now and usually the
  // selection too, which ends this process.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  gtk_clipboard_store(clipboard);
  while (!served.lost) g_main_context_iteration(nullptr, TRUE);
  ::_exit(0);
}

std::expected<std::pair<UniqueFd, UniqueFd>, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error(errno));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

std::expected<void, std::string> ClipboardTextServer::fork_server() {
  auto down = make_pipe();
  if (!down) return std::unexpected("failed to start the clipboard server: " + down.error());
  auto up = make_pipe();
  if (!up) return std::unexpected("failed to start the clipboard server: " + up.error());

  const pid_t middle = ::fork();
  if (middle < 0)
    return std::unexpected("failed to start the clipboard server: " + system_error(errno));
  if (middle == 0) {
    // Forked twice, so the server is never our child: nothing has to wait for it,
    // and it outlives us as the init process's.
    if (::fork() != 0) ::_exit(0);
    down->second.reset();
    up->first.reset();
    run_server(std::move(down->first), std::move(up->second));
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  to_server_ = std::move(down->second);
  from_server_ = std::move(up->first);
  return {};
}

std::expected<void, std::string> ClipboardTextServer::serve(const std::string& utf8,
                                                            std::chrono::milliseconds bound) {
  if (!to_server_)
    return std::unexpected(std::string("the clipboard server is not waiting for text"));
  if (utf8.find(kEndOfText) != std::string::npos ||
      !g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) {
    return std::unexpected(std::string(GtkClipboardService::kNotConvertible));
  }
  const bool sent = write_all(to_server_.get(), utf8 + kEndOfText);
  const int send_error = errno;
  to_server_.reset();
  if (!sent) return std::unexpected("the clipboard server is gone: " + system_error(send_error));

  pollfd answer{.fd = from_server_.get(), .events = POLLIN, .revents = 0};
  int ready = 0;
  do {
    ready = ::poll(&answer, 1, static_cast<int>(bound.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return std::unexpected(std::string("the clipboard server did not answer"));
  const std::string reply = read_to_end(from_server_.get());
  from_server_.reset();
  if (reply == kOwned) return {};
  if (reply.empty()) return std::unexpected(std::string("the clipboard server ended early"));
  return std::unexpected(reply);
}

}  // namespace tovik::gtk
