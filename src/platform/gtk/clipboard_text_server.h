// Text on the X clipboard that outlives the process that put it there.
//
// An X selection is served by its owner and vanishes when the owner exits, unless a
// clipboard manager has taken a copy. A command that copies text and then exits
// therefore leaves the serving to a process of its own, as xclip does: it owns the
// CLIPBOARD selection until another program takes it, and hands the text to a
// clipboard manager when one runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "clipboard.h"
#include "core/base/services.h"
#include "platform/posix/unique_fd.h"

namespace tovik::gtk {

/// The serving process, made in advance: it waits for its text, and ends without
/// touching the display when it gets none.
class ClipboardTextServer {
 public:
  ClipboardTextServer() = default;
  ClipboardTextServer(const ClipboardTextServer&) = delete;
  ClipboardTextServer& operator=(const ClipboardTextServer&) = delete;
  /// A server that got no text ends.
  ~ClipboardTextServer() = default;

  /// Forks the server. Call once, while the process has one thread and before
  /// init_gtk(): the server starts GTK itself. It leaves the caller's session and
  /// standard streams at once, so a caller that reads our output to its end is not
  /// held up by it.
  std::expected<void, std::string> fork_server();

  /// Hands `utf8` over and waits, at most `bound`, until the server owns the
  /// clipboard. Once only. Errors: why the server could not take the clipboard.
  std::expected<void, std::string> serve(
      const std::string& utf8, std::chrono::milliseconds bound = std::chrono::seconds(10));

 private:
  posix::UniqueFd to_server_;
  posix::UniqueFd from_server_;
};

/// The clipboard of a command that exits right after copying: pictures are read
/// through `reader`, text goes to `server`.
class ServedTextClipboard final : public ClipboardService {
 public:
  ServedTextClipboard(GtkClipboardService& reader, ClipboardTextServer& server)
      : reader_(reader), server_(server) {}

  std::expected<RgbaImage, Error> get_image() override { return reader_.get_image(); }
  std::vector<std::string> unreadable_picture_formats() override {
    return reader_.unreadable_picture_formats();
  }
  std::expected<void, Error> set_text(const std::string& utf8) override {
    auto served = server_.serve(utf8);
    if (!served) return fail(ErrorKind::Other, std::move(served.error()));
    return {};
  }
  std::uint32_t change_count() override { return reader_.change_count(); }

 private:
  GtkClipboardService& reader_;
  ClipboardTextServer& server_;
};

}  // namespace tovik::gtk
