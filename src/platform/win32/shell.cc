/*
 * Puts one native window on the loop thread with two things in it: a WebView2 page and a native
 * status card that stands in while the page is not ready or has failed. Window messages come in
 * through the handlers that build installs and go to the page, the card or the event loop; calls
 * from the page side come in through the PageBackend overrides. Status events are drawn on the
 * card, and messages go to the page once it is ready. The window is made first, then the card,
 * then the web view, and they are let go in reverse.
 */
#include "platform/win32/shell.h"

#include <objbase.h>

#include <atomic>
#include <optional>

#include "core/base/logging.h"
#include "core/capture/status.h"
#include "core/page/page_bridge.h"
#include "core/page/status_card_text.h"
#include "platform/win32/hud_window.h"
#include "platform/win32/start_command.h"
#include "platform/win32/status_card.h"
#include "platform/win32/system_error.h"
#include "platform/win32/webview2_backend.h"
#include "platform/win32/webview_page.h"

namespace tovik::win32 {
namespace {

// WebView2 wants a single-threaded apartment on the thread of its window.
class ComApartment {
 public:
  ComApartment() {
    const HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE, for a thread already in such an apartment, counts as success and also needs its own
    // CoUninitialize; a failed call must not be balanced by one.
    initialised_ = SUCCEEDED(result);
    // The web view then fails to start too, and the card says so; this says why.
    if (!initialised_) {
      log_error("webview.com", std::nullopt,
                "COM could not be initialised on the window's thread: " + hresult_message(result));
    }
  }
  ~ComApartment() {
    if (initialised_) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialised_;
};

constexpr UINT_PTR kRestTimer = 0x7E57;

}  // namespace

// Shared ownership lets posted work and the sleep callback hold a weak pointer and do nothing once
// the shell is gone. The window's handlers capture plain `this`, as the window is a member
// released in the destructor.
struct Win32Shell::Impl final : PageBackend, std::enable_shared_from_this<Win32Shell::Impl> {
  Impl(ShellDescription description, EventLoop& loop, ProcessRunner& runner)
      : PageBackend(std::move(description), PageEventForm::Message), loop(loop), runner(runner) {}
  ~Impl() override {
    webview.reset();
    card.reset();
    hud.reset();
  }

  bool on_loop_thread() const override { return loop.on_loop_thread(); }
  void post(std::function<void()> work) override { loop.post(std::move(work)); }
  int run_loop() override;
  void quit_loop(int exit_code) override { loop.quit(exit_code); }
  void post_to_page(const std::string& text) override;
  void event_published(const std::string& event, const std::string& json_payload) override;
  // on_destroyed leaves `hud` in place, so a non-null `hud` alone does not prove there is still a
  // window.
  bool has_window() const override { return hud && hud->handle(); }
  std::expected<void, std::string> show_window() override;
  std::expected<void, std::string> hide_window() override;
  std::expected<void, std::string> unminimize_window() override;
  std::expected<void, std::string> focus_window() override;
  std::expected<void, std::string> keep_window_above(bool on) override;
  std::expected<void, std::string> skip_taskbar(bool skip) override;
  std::expected<void, std::string> start_window_drag() override;
  std::expected<void, std::string> open_with_default_app(const std::string& path) override;
  void run_after(std::chrono::milliseconds delay, std::function<void()> work) override;
  SleepStart sleep_page() override;
  void wake_page() override;
  void reload_page() override;
  void page_given_up(const std::string& notice) override;

  // Declared before `webview`, so COM is initialised before the web view starts and uninitialised
  // after this object has released it.
  ComApartment apartment;
  EventLoop& loop;
  ProcessRunner& runner;
  std::unique_ptr<HudWindow> hud;
  std::unique_ptr<StatusCard> card;
  std::shared_ptr<WebViewHost> webview;
  // The work run_after was last given; empty once it has been taken to run.
  std::function<void()> rest_timer;

  std::weak_ptr<Impl> weak() { return weak_from_this(); }
  void window_shown_or_hidden();

  std::expected<void, std::string> build(PageHost host);
  void layout();
  void on_page_unavailable(const std::string& notice);
};

std::expected<void, std::string> Win32Shell::Impl::build(PageHost host) {
  HudWindow::Handlers handlers;
  handlers.on_close = [this] { return close_requested(); };
  // The web view's controller is closed while its parent still exists, as WebView2 asks.
  handlers.on_destroying = [this] {
    if (webview) webview->close();
  };
  handlers.on_destroyed = [this] {
    window_alive = false;
    // The only window is gone: nothing is left to run for.
    loop.quit(0);
  };
  handlers.on_layout = [this] { layout(); };
  handlers.on_moved = [this] {
    if (webview) webview->moved();
  };
  handlers.on_message = [this](UINT message, WPARAM wparam,
                               LPARAM lparam) -> std::optional<LRESULT> {
    // WM_SIZE is watched as well because minimising and restoring send it without WM_SHOWWINDOW.
    // The message still goes on to the card below.
    if (webview && (message == WM_SHOWWINDOW || message == WM_SIZE)) {
      // After the change: while WM_SHOWWINDOW runs the window still has its old state.
      loop.post([weak = weak()] {
        if (auto self = weak.lock(); self && self->webview) self->window_shown_or_hidden();
      });
    }
    if (message == WM_TIMER && wparam == kRestTimer) {
      ::KillTimer(hud->handle(), kRestTimer);
      // A SetTimer timer repeats until killed, so it is killed on its first tick. Both that and
      // emptying rest_timer come before the call, so that work which calls run_after again keeps
      // its new timer.
      if (auto work = std::exchange(rest_timer, {})) work();
      return 0;
    }
    // Messages already arrive while the window is being created, before there is a card.
    return card ? card->handle(message, wparam, lparam) : std::nullopt;
  };
  auto window = HudWindow::create(description, std::move(handlers));
  if (!window) return std::unexpected(window.error());
  hud = std::move(*window);
  window_alive = true;
  auto made = StatusCard::create(*hud, description.version);
  if (!made) return std::unexpected(made.error());
  card = std::move(*made);
  // From here on `webview` may stay null for the shell's whole life, which is why its users test
  // it.
  if (host == PageHost::NativeCardOnly) return {};
  // Started last: on_ready uses `card` without a test.
  webview = WebViewHost::start(
      hud->handle(), loop, *this,
      {.on_ready = [this] { card->set_visible(false); },
       .on_unavailable = [this](const std::string& notice) { on_page_unavailable(notice); }});
  return {};
}

// One timer: a later hiding replaces an earlier one, which the rest would ignore.
void Win32Shell::Impl::run_after(std::chrono::milliseconds delay, std::function<void()> work) {
  // Without a window the work is dropped and never runs.
  if (!hud || !hud->handle()) return;
  rest_timer = std::move(work);
  ::SetTimer(hud->handle(), kRestTimer, static_cast<UINT>(delay.count()), nullptr);
}

SleepStart Win32Shell::Impl::sleep_page() {
  if (!webview) return SleepStart::Unsupported;
  return webview->sleep([weak = weak()](bool slept) {
    if (auto self = weak.lock()) self->page_slept(slept);
  });
}

void Win32Shell::Impl::wake_page() {
  if (webview) webview->wake();
}

void Win32Shell::Impl::reload_page() {
  if (webview) webview->reload();
}

void Win32Shell::Impl::page_given_up(const std::string& notice) {
  if (webview) webview->give_up(notice);
}

// The caller has checked `webview`; it is used here without a test.
void Win32Shell::Impl::window_shown_or_hidden() {
  webview->sync_visibility();
  const HWND window = hud ? hud->handle() : nullptr;
  // A minimised window still counts as visible to IsWindowVisible: there it gives true, IsIconic
  // gives true too, and the page is reported hidden.
  if (window) visibility_changed(::IsWindowVisible(window) && !::IsIconic(window));
}

void Win32Shell::Impl::on_page_unavailable(const std::string& notice) {
  log_error("webview.unavailable", std::nullopt, notice);
  if (!card) return;
  card->set_notice(notice);
  card->set_visible(true);
}

// The card shows what the page would, from the same events: the start-up's first
// status change (the hotkey's "Ready" line) and every one after it.
void Win32Shell::Impl::event_published(const std::string& event, const std::string& payload) {
  // Rendered even while the card is hidden, so that it is up to date if the page fails later. A
  // payload that yields no text leaves the card as it was.
  if (card && event == kStatusEvent) {
    if (auto text = card_text_from_snapshot(payload)) card->render(*text);
  }
}

void Win32Shell::Impl::post_to_page(const std::string& text) {
  // Text for a page that is not ready is dropped, not queued.
  if (!webview || !webview->ready()) return;
  (void)webview->post_json(text);
}

int Win32Shell::Impl::run_loop() {
  const int code = loop.run();
  // Every way out of the loop but the window's own end: the window is still there.
  if (webview) webview->close();
  return code;
}

// `hud` is set before create hands out a shell and reset only in the destructor, so the window
// calls use it untested.
std::expected<void, std::string> Win32Shell::Impl::show_window() {
  hud->show();
  return {};
}

std::expected<void, std::string> Win32Shell::Impl::hide_window() {
  hud->hide();
  return {};
}

std::expected<void, std::string> Win32Shell::Impl::unminimize_window() {
  hud->unminimize();
  return {};
}

std::expected<void, std::string> Win32Shell::Impl::focus_window() {
  hud->focus();
  if (webview && webview->ready()) webview->focus();
  return {};
}

std::expected<void, std::string> Win32Shell::Impl::keep_window_above(bool on) {
  hud->set_always_on_top(on);
  return {};
}

std::expected<void, std::string> Win32Shell::Impl::skip_taskbar(bool skip) {
  return hud->set_skip_taskbar(skip);
}

std::expected<void, std::string> Win32Shell::Impl::start_window_drag() {
  hud->start_drag();
  return {};
}

std::expected<void, std::string> Win32Shell::Impl::open_with_default_app(const std::string& path) {
  // Qualified, because the plain name would find this member function instead of the free one.
  return win32::open_with_default_app(runner, path);
}

void Win32Shell::Impl::layout() {
  if (card) card->layout();
  if (webview) webview->fit();
}

std::expected<std::unique_ptr<Win32Shell>, std::string> Win32Shell::create(
    ShellDescription description, EventLoop& loop, ProcessRunner& runner, PageHost host) {
  // COM apartments and windows belong to the thread that makes them, and Impl's constructor
  // already enters the apartment.
  if (!loop.on_loop_thread())
    return std::unexpected("the shell must be created on the loop thread");
  if (!description.page.serve || !description.page.policy) {
    return std::unexpected("the shell needs a page to serve");
  }
  auto impl = std::make_shared<Impl>(std::move(description), loop, runner);
  // build runs after make_shared because weak_from_this gives an empty pointer until a shared_ptr
  // owns the object. On failure the destructor releases whatever was made.
  if (auto built = impl->build(host); !built) return std::unexpected(built.error());
  return std::unique_ptr<Win32Shell>(new Win32Shell(std::move(impl)));
}

// The base is initialised before the member, so it gets its copy before the move empties the
// parameter.
Win32Shell::Win32Shell(std::shared_ptr<Impl> impl) : PageShell(impl), impl_(std::move(impl)) {}

Win32Shell::~Win32Shell() = default;

HWND Win32Shell::window() const { return impl_->hud ? impl_->hud->handle() : nullptr; }

}  // namespace tovik::win32
