// The event loop of the Windows program: a message-only window of the thread that runs
// the loop. Work posted from any thread travels through a private message to that
// window, so it also runs while a modal loop (a menu, a window drag) pumps messages
// instead of ours. The hotkey and the window shell receive their messages here too.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/win32/handles.h"

namespace tovik::win32 {

/// Handles one message sent or posted to the loop's window; returns the message's
/// result, or nothing to let the default handling run.
using MessageHandler = std::function<std::optional<LRESULT>(WPARAM, LPARAM)>;

class EventLoop {
 public:
  /// Ends the handling of one message when destroyed. Loop thread only.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(EventLoop* loop, std::uint64_t id) : loop_(loop), id_(id) {}
    Subscription(Subscription&& other) noexcept
        : loop_(std::exchange(other.loop_, nullptr)), id_(other.id_) {}
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

   private:
    EventLoop* loop_ = nullptr;
    std::uint64_t id_ = 0;
  };

  /// Creates the loop's window on the calling thread, which becomes the loop thread;
  /// destroy the loop on that thread too. Errors: the system's text.
  static std::expected<std::unique_ptr<EventLoop>, std::string> create();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  /// Work still queued is destroyed without running; nothing it owns is leaked.
  ~EventLoop();

  /// Queues `work` to run on the loop thread, after whatever was queued before it;
  /// callable from any thread, never runs inside this call. An exception leaving
  /// `work` is swallowed.
  void post(std::function<void()> work);
  /// Ends `run` with `exit_code` once the work queued before it has run. Any thread.
  void quit(int exit_code);
  /// Pumps messages until `quit`; returns its exit code. Loop thread only.
  int run();
  /// Pumps messages until `done()` holds or `timeout` passes; returns `done()`. For
  /// waits on the loop thread (tests, a synchronous start-up step). Loop thread only.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  bool on_loop_thread() const { return ::GetCurrentThreadId() == thread_id_; }
  /// The message-only window; messages to it reach the handlers given to `on_message`.
  HWND window() const { return window_.get(); }
  /// Handles `message` at the loop's window while the subscription lives. Loop thread only.
  [[nodiscard]] Subscription on_message(UINT message, MessageHandler handler);

  /// Runs `work` on the loop thread and waits at most `timeout` for it: directly when
  /// called there, else queued like `post`. Nothing when the loop did not run it in
  /// time (it may still run later; what it captures must live on).
  template <typename T>
  std::optional<T> call(std::function<T()> work,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (on_loop_thread()) return work();
    struct State {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<T> result;
    };
    auto state = std::make_shared<State>();
    post([state, work = std::move(work)] {
      T value = work();
      std::lock_guard lock(state->mutex);
      state->result.emplace(std::move(value));
      state->done.notify_all();
    });
    std::unique_lock lock(state->mutex);
    state->done.wait_for(lock, timeout, [&] { return state->result.has_value(); });
    return std::move(state->result);
  }

 private:
  EventLoop() = default;
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  std::optional<LRESULT> dispatch(UINT message, WPARAM wparam, LPARAM lparam);
  void run_queued();

  DWORD thread_id_ = 0;
  UniqueWindow window_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::atomic<bool> wake_pending_{false};
  std::map<std::uint64_t, std::pair<UINT, MessageHandler>> handlers_;
  std::uint64_t next_handler_ = 1;
};

}  // namespace tovik::win32
