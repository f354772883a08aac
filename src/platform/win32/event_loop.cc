/*
 * Brings work and window messages to one thread. `post` puts work in a queue under the mutex and
 * sends a wake message; the window procedure finds the loop through the pointer stored in its
 * window and hands the message to `dispatch`, which either drains the queue or calls the
 * subscribed handlers. The queue and the wake flag are shared between threads, while the handler
 * map has no lock and belongs to the loop thread.
 */
#include "platform/win32/event_loop.h"

#include <algorithm>
#include <vector>

#include "platform/win32/system_error.h"

namespace tovik::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"TovikEventLoop";
// The private message that tells the loop's window its queue has work.
constexpr UINT kWakeMessage = WM_APP + 0x100;

HINSTANCE this_module() { return ::GetModuleHandleW(nullptr); }

std::expected<void, std::string> register_class(WNDPROC procedure) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = this_module();
  window_class.lpszClassName = kWindowClass;
  // The class is not unregistered when a loop ends, so a second loop in the same process finds it
  // there and can use it.
  if (::RegisterClassExW(&window_class) || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
    return {};
  }
  return std::unexpected(last_error_message());
}

template <typename F>
void run_guarded(F& work) noexcept {
  try {
    work();
  } catch (...) {
    // No exception may cross the window procedure back into the system.
  }
}

}  // namespace

EventLoop::Subscription& EventLoop::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // The subscription held so far ends before the other is taken over. `loop_` is not owned: a
    // subscription has to end before its loop does.
    if (loop_) loop_->handlers_.erase(id_);
    loop_ = std::exchange(other.loop_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

EventLoop::Subscription::~Subscription() {
  if (loop_) loop_->handlers_.erase(id_);
}

std::expected<std::unique_ptr<EventLoop>, std::string> EventLoop::create() {
  if (auto registered = register_class(&EventLoop::window_proc); !registered) {
    return std::unexpected(registered.error());
  }
  std::unique_ptr<EventLoop> loop(new EventLoop());
  loop->thread_id_ = ::GetCurrentThreadId();
  // `WM_NCCREATE` arrives inside this call, so the window procedure already knows the loop before
  // `window_` is set.
  loop->window_.reset(::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        this_module(), loop.get()));
  if (!loop->window_) return std::unexpected(last_error_message());
  return loop;
}

EventLoop::~EventLoop() {
  // Cleared first: the window's last messages must not reach a handler or the queue.
  ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  window_.reset();
  std::lock_guard lock(mutex_);
  queue_.clear();
}

LRESULT CALLBACK EventLoop::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* loop = reinterpret_cast<EventLoop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (loop) {
    if (auto handled = loop->dispatch(message, wparam, lparam)) return *handled;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

std::optional<LRESULT> EventLoop::dispatch(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kWakeMessage) {
    run_queued();
    return 0;
  }
  // A handler may end its own subscription, or add one: call a copy, found afresh.
  std::vector<MessageHandler> matching;
  for (const auto& [id, entry] : handlers_) {
    if (entry.first == message) matching.push_back(entry.second);
  }
  std::optional<LRESULT> result;
  // Handlers run in order of subscription, as the map is sorted by rising id. Each match runs, and
  // the last one to return a result decides; one that throws counts as returning nothing.
  for (MessageHandler& handler : matching) {
    try {
      if (auto handled = handler(wparam, lparam)) result = handled;
    } catch (...) {
    }
  }
  return result;
}

void EventLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  // One wake message at a time is enough: its handler runs all that is queued. A
  // failed post (a full message queue) leaves the work queued for the next wake.
  if (!wake_pending_.exchange(true) && !::PostMessageW(window_.get(), kWakeMessage, 0, 0)) {
    wake_pending_.store(false);
  }
}

void EventLoop::run_queued() {
  // The flag is cleared before the queue is taken. Work pushed after the swap then finds it false
  // and posts a new wake. In the reverse order, work pushed between the two steps would see the
  // flag still set, send no wake and stay in the queue.
  wake_pending_.store(false);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  // Runs without the lock, so that work may itself call `post`; what it adds waits for the next
  // batch.
  for (auto& work : batch) run_guarded(work);
}

void EventLoop::quit(int exit_code) {
  // `PostQuitMessage` reaches only the calling thread's queue, so it has to run on the loop
  // thread.
  post([exit_code] { ::PostQuitMessage(exit_code); });
}

int EventLoop::run() {
  MSG message{};
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);
    if (got == -1) return 1;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

bool EventLoop::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The wait below lasts at most 50 ms, so that a `done` that turns true without a message is
    // still noticed: 120 ms left means waits of up to 50, 50 and 20.
    if (left.count() <= 0) return false;
    ::MsgWaitForMultipleObjectsEx(0, nullptr,
                                  static_cast<DWORD>(std::min<long long>(left.count(), 50)),
                                  QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // Left for `run`, which ends on it.
        ::PostQuitMessage(static_cast<int>(message.wParam));
        return done();
      }
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return true;
}

EventLoop::Subscription EventLoop::on_message(UINT message, MessageHandler handler) {
  const std::uint64_t id = next_handler_++;
  handlers_.emplace(id, std::make_pair(message, std::move(handler)));
  return Subscription(this, id);
}

}  // namespace tovik::win32
