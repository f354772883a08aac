// The GTK thread: opening the display once, running work on the main loop from
// other threads, and waiting on it with a time bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tovik::gtk {

/// Initialises GTK on the X11 backend (global key grabs and the XEmbed tray need
/// X) and records the calling thread as the GTK thread. Later calls return the
/// first result.
std::expected<void, std::string> init_gtk();

/// True on the thread that initialised GTK.
bool on_gtk_thread();

/// Queues `work` on the GTK main loop; callable from any thread. It runs on a later
/// iteration, never inside this call. Exceptions from `work` are swallowed.
void post_to_gtk(std::function<void()> work);

/// On the GTK thread: runs main-loop iterations until `done()` holds or `timeout`
/// passes. Returns the last value of `done()`.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

/// Starts an operation on the GTK thread and waits at most `timeout` for it to call
/// its completion. `start` receives the completion, which may be called later from
/// a main-loop callback. Off the GTK thread the caller blocks on a condition
/// variable; on it, the main loop is iterated in the meantime. Returns nothing when
/// the time ran out; a completion that comes later is dropped.
template <typename T>
std::optional<T> await_on_gtk(std::function<void(std::function<void(T)>)> start,
                              std::chrono::milliseconds timeout) {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> result;
  };
  auto state = std::make_shared<State>();
  auto complete = [state](T value) {
    std::lock_guard lock(state->mutex);
    if (!state->result) state->result.emplace(std::move(value));
    state->cv.notify_all();
  };
  auto begin = [start = std::move(start), complete]() mutable { start(complete); };

  if (on_gtk_thread()) {
    begin();
    iterate_until(
        [&] {
          std::lock_guard lock(state->mutex);
          return state->result.has_value();
        },
        timeout);
  } else {
    post_to_gtk(std::move(begin));
    std::unique_lock lock(state->mutex);
    state->cv.wait_for(lock, timeout, [&] { return state->result.has_value(); });
  }
  std::lock_guard lock(state->mutex);
  return std::move(state->result);
}

/// Runs a synchronous `work` on the GTK thread with the bound of `await_on_gtk`.
template <typename T>
std::optional<T> call_on_gtk(std::function<T()> work, std::chrono::milliseconds timeout) {
  return await_on_gtk<T>([work = std::move(work)](std::function<void(T)> done) { done(work()); },
                         timeout);
}

}  // namespace tovik::gtk
