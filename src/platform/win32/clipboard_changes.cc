/*
 * Turns the window message for clipboard changes into a condition variable that other threads wait
 * on. The message carries no state: waiters compare the system's sequence number with the one they
 * last saw.
 */
#include "platform/win32/clipboard_changes.h"

#include "platform/win32/system_error.h"

namespace tovik::win32 {

std::expected<std::unique_ptr<ClipboardChanges>, std::string> ClipboardChanges::listen(
    EventLoop& loop) {
  std::unique_ptr<ClipboardChanges> changes(new ClipboardChanges(loop));
  ClipboardChanges* self = changes.get();
  // The raw pointer stays valid when the unique_ptr is moved to the caller.
  changes->subscription_ =
      loop.on_message(WM_CLIPBOARDUPDATE, [self](WPARAM, LPARAM) -> std::optional<LRESULT> {
        // Taken so that a waiter between its look at the counter and its sleep cannot
        // miss this notice.
        { const std::lock_guard lock(self->mutex_); }
        self->changed_.notify_all();
        return 0;
      });
  if (!::AddClipboardFormatListener(loop.window())) return std::unexpected(last_error_message());
  return changes;
}

ClipboardChanges::~ClipboardChanges() { ::RemoveClipboardFormatListener(loop_.window()); }

bool ClipboardChanges::wait(std::uint32_t seen, std::chrono::milliseconds max_wait) {
  std::unique_lock lock(mutex_);
  // The predicate runs before sleeping, so a change that came before the call returns at once.
  return changed_.wait_for(lock, max_wait,
                           [seen] { return ::GetClipboardSequenceNumber() != seen; });
}

}  // namespace tovik::win32
