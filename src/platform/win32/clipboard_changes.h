// Clipboard change notices for the Windows clipboard: WM_CLIPBOARDUPDATE at the event
// loop's window, which the system sends for every change, by any program.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/event_loop.h"

namespace tovik::win32 {

class ClipboardChanges {
 public:
  /// Registers the loop's window as a clipboard format listener. Loop thread only;
  /// destroy it there too, before the loop. Errors: the system's text.
  static std::expected<std::unique_ptr<ClipboardChanges>, std::string> listen(EventLoop& loop);
  ClipboardChanges(const ClipboardChanges&) = delete;
  ClipboardChanges& operator=(const ClipboardChanges&) = delete;
  ~ClipboardChanges();

  /// Blocks until GetClipboardSequenceNumber() is no longer `seen` or `max_wait` has
  /// passed; says whether it changed. Any thread but the loop's, whose messages wake it.
  bool wait(std::uint32_t seen, std::chrono::milliseconds max_wait);

 private:
  explicit ClipboardChanges(EventLoop& loop) : loop_(loop) {}

  EventLoop& loop_;
  EventLoop::Subscription subscription_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace tovik::win32
