/*
 * Ties the HUD window, the native card, the web view and the page bridge to one event loop.
 * Creation builds the window first, then the card, and then starts the web view, which hides the
 * card once it is ready and brings it back with a notice when it is unavailable. The loop thread
 * owns these objects; calls from other threads read an atomic flag and post their work, which
 * holds the shared state only weakly. Published events reach the card and the page by the same
 * posted route. Setup runs inside the loop, so handlers have to be in place before run is called.
 */
#include "platform/win32/win32_shell.h"

#include <objbase.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/bridge_script.h"
#include "core/logging.h"
#include "core/page_bridge.h"
#include "core/status.h"
#include "platform/win32/hud_window.h"
#include "platform/win32/start_command.h"
#include "platform/win32/status_card.h"
#include "platform/win32/status_card_text.h"
#include "platform/win32/system_error.h"
#include "platform/win32/webview_host.h"
#include "platform/win32/webview_page.h"

namespace tovik::win32 {
namespace {

constexpr char kNoWindow[] = "the main window no longer exists";

// WebView2 wants a single-threaded apartment on the thread of its window.
class ComApartment {
 public:
  ComApartment() {
    const HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE, for a thread already initialised this way, counts as success and also needs its
    // CoUninitialize. A thread already in another apartment mode fails, and must not be balanced
    // by one.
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

// The snapshot inside a reply envelope {"ok":true,"value":{...}}.
std::optional<std::string> snapshot_in(const std::string& envelope) {
  // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
  // ends in nullopt below. For example {"ok":true,"value":{"a":1}} yields {"a":1}, while
  // {"ok":false} yields nothing.
  const auto reply = nlohmann::json::parse(envelope, nullptr, false);
  if (!reply.is_object() || !reply.value("ok", false) || !reply.contains("value")) {
    return std::nullopt;
  }
  return reply["value"].dump();
}

}  // namespace

// Shared so that work waiting in the loop can hold a weak pointer and do nothing once the shell is
// gone. weak_from_this needs an owning shared_ptr, so build runs after make_shared and not in the
// constructor.
struct Win32Shell::Impl : std::enable_shared_from_this<Win32Shell::Impl> {
  Impl(ShellDescription description, EventLoop& loop, ProcessRunner& runner)
      : description(std::move(description)),
        loop(loop),
        runner(runner),
        bridge(this->description) {}
  // Taken down in the reverse of the order in build: the web view and the card go while their
  // window still exists.
  ~Impl() {
    webview.reset();
    card.reset();
    hud.reset();
  }

  // Declared first, so it is destroyed last and COM outlasts the web view.
  ComApartment apartment;
  ShellDescription description;
  EventLoop& loop;
  ProcessRunner& runner;
  // Built from the member description, not from the constructor's parameter, which has been moved
  // from by then; description must stay declared before it.
  PageBridge bridge;
  std::unique_ptr<HudWindow> hud;
  std::unique_ptr<StatusCard> card;
  std::shared_ptr<WebViewHost> webview;
  // Written on the loop thread and read by publish and window requests on other threads, which
  // must not touch hud there.
  std::atomic<bool> window_alive{false};
  std::function<CloseAction()> close_handler;
  // Carries the setup's failure out of the loop to run, which returns it in place of the exit
  // code.
  std::optional<std::string> setup_error;

  std::weak_ptr<Impl> weak() { return weak_from_this(); }

  std::expected<void, std::string> build(PageHost host);
  void ask_card_status();
  void deliver_event(const std::string& event, const std::string& payload,
                     const std::optional<std::string>& message);
  void layout();
  void on_page_unavailable(const std::string& notice);
};

// A window or card that cannot be made fails the whole build. Trouble with the web view arrives
// through on_unavailable instead, and the card takes over. The handlers test card and webview for
// null because both are set only after the window exists.
std::expected<void, std::string> Win32Shell::Impl::build(PageHost host) {
  HudWindow::Handlers handlers;
  handlers.on_close = [this] { return close_handler ? close_handler() : CloseAction::Close; };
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
  handlers.on_message = [this](UINT message, WPARAM wparam, LPARAM lparam) {
    // Minimising and restoring arrive as WM_SIZE, showing and hiding as WM_SHOWWINDOW; either can
    // change whether the web view should be visible.
    if (webview && (message == WM_SHOWWINDOW || message == WM_SIZE)) {
      // After the change: while WM_SHOWWINDOW runs the window still has its old state.
      loop.post([weak = weak()] {
        if (auto self = weak.lock(); self && self->webview) self->webview->sync_visibility();
      });
    }
    return card ? card->handle(message, wparam, lparam) : std::nullopt;
  };
  auto window = HudWindow::create(description, std::move(handlers));
  if (!window) return std::unexpected(window.error());
  hud = std::move(*window);
  window_alive = true;
  auto made = StatusCard::create(*hud, description.version);
  if (!made) return std::unexpected(made.error());
  card = std::move(*made);
  // Asked before the web view is started, so the card does not depend on the page for its first
  // status.
  ask_card_status();
  if (host == PageHost::NativeCardOnly) return {};
  webview = WebViewHost::start(
      hud->handle(), loop, description, bridge,
      {.on_ready = [this] { card->set_visible(false); },
       .on_unavailable = [this](const std::string& notice) { on_page_unavailable(notice); }});
  return {};
}

// The card shows what the page would: the status once the setup has run (the
// command waits for it), then every state_emit.
void Win32Shell::Impl::ask_card_status() {
  // The reply only posts, so the card is touched on the loop thread whichever thread answers. The
  // loop is captured by reference and must outlive a pending reply; the Impl need not.
  auto reply = std::make_shared<BridgeReply>([weak = weak(), &loop = loop](std::string envelope) {
    loop.post([weak, envelope = std::move(envelope)] {
      auto self = weak.lock();
      if (!self || !self->card) return;
      if (auto snapshot = snapshot_in(envelope)) {
        if (auto text = card_text_from_snapshot(*snapshot)) self->card->render(*text);
      }
    });
  });
  bridge.receive(BridgeMessage{.kind = BridgeMessage::Kind::Command, .name = "get_status"},
                 std::move(reply));
}

// Also covers a page that is lost after on_ready had hidden the card. The notice is set before the
// card is shown, so it does not appear without it.
void Win32Shell::Impl::on_page_unavailable(const std::string& notice) {
  log_error("webview.unavailable", std::nullopt, notice);
  if (!card) return;
  card->set_notice(notice);
  card->set_visible(true);
}

void Win32Shell::Impl::deliver_event(const std::string& event, const std::string& payload,
                                     const std::optional<std::string>& message) {
  if (card && event == kStatusEvent) {
    if (auto text = card_text_from_snapshot(payload)) card->render(*text);
  }
  // Readiness is asked again here, since the event may have waited in the loop since publish. A
  // failed post is dropped: publish may already have returned to its caller.
  if (message && webview && webview->ready()) (void)webview->post_json(*message);
}

// Both are fitted whichever one is showing, so a later switch between them needs no new layout.
void Win32Shell::Impl::layout() {
  if (card) card->layout();
  if (webview) webview->fit();
}

std::expected<std::unique_ptr<Win32Shell>, std::string> Win32Shell::create(
    ShellDescription description, EventLoop& loop, ProcessRunner& runner, PageHost host) {
  // Impl's constructor initialises COM on the calling thread, and that has to be the thread of the
  // window.
  if (!loop.on_loop_thread())
    return std::unexpected("the shell must be created on the loop thread");
  if (!description.page.serve || !description.page.policy) {
    return std::unexpected("the shell needs a page to serve");
  }
  // The page lives on WebView2's virtual host: the policy names this shell's origins.
  description.page.policy = [](const WebAsset& asset, std::string_view nonce) {
    return html_content_security_policy(asset, nonce, webview_origins());
  };
  auto impl = std::make_shared<Impl>(std::move(description), loop, runner);
  // On failure the last reference goes with this return, and Impl's destructor takes down whatever
  // was already built.
  if (auto built = impl->build(host); !built) return std::unexpected(built.error());
  return std::unique_ptr<Win32Shell>(new Win32Shell(std::move(impl)));
}

Win32Shell::Win32Shell(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Win32Shell::~Win32Shell() = default;

void Win32Shell::post(std::function<void()> work) { impl_->loop.post(std::move(work)); }

void Win32Shell::quit(int exit_code) { impl_->loop.quit(exit_code); }

void Win32Shell::set_command_handler(CommandHandler handler) {
  impl_->bridge.set_command_handler(std::move(handler));
}

void Win32Shell::set_close_handler(std::function<CloseAction()> handler) {
  // on_close looks this up at each close, so it may be set after the window was created; without
  // one the window simply closes.
  impl_->close_handler = std::move(handler);
}

std::expected<int, std::string> Win32Shell::run(
    std::function<std::expected<void, std::string>()> setup) {
  Impl& impl = *impl_;
  if (!impl.loop.on_loop_thread()) return std::unexpected("the event loop must run on its thread");
  impl.bridge.hold_commands();
  impl.setup_error.reset();
  // Posted before the loop starts, so the setup runs inside it and may already use the loop. A
  // failure quits with 1, but the caller of run gets the error text, not that code.
  impl.loop.post([weak = impl.weak(), setup = std::move(setup)] {
    auto self = weak.lock();
    if (!self) return;
    if (auto done = self->bridge.run_setup(setup); !done) {
      self->setup_error = done.error();
      self->loop.quit(1);
    }
  });
  const int code = impl.loop.run();
  // Every way out of the loop but the window's own end: the window is still there.
  if (impl.webview) impl.webview->close();
  if (impl.setup_error) return std::unexpected(*impl.setup_error);
  return code;
}

namespace {

// On the loop thread the request is carried out at once; from elsewhere it is posted
// and counts as handed over, as long as the window still exists.
std::expected<void, std::string> window_request(const std::shared_ptr<Win32Shell::Impl>& impl,
                                                std::function<void(Win32Shell::Impl&)> op) {
  if (impl->loop.on_loop_thread()) {
    // On the loop thread the window itself can be asked; other threads have only the flag.
    if (!impl->hud || !impl->hud->handle()) return std::unexpected(kNoWindow);
    op(*impl);
    return {};
  }
  if (!impl->window_alive) return std::unexpected(kNoWindow);
  impl->loop.post([weak = std::weak_ptr<Win32Shell::Impl>(impl), op = std::move(op)] {
    auto owner = weak.lock();
    // The window may have closed between posting and running. The request is then dropped, though
    // its caller was told it was handed over.
    if (owner && owner->hud && owner->hud->handle()) op(*owner);
  });
  return {};
}

}  // namespace

std::expected<void, std::string> Win32Shell::show() {
  return window_request(impl_, [](Impl& i) { i.hud->show(); });
}

std::expected<void, std::string> Win32Shell::hide() {
  return window_request(impl_, [](Impl& i) { i.hud->hide(); });
}

std::expected<void, std::string> Win32Shell::unminimize() {
  return window_request(impl_, [](Impl& i) { i.hud->unminimize(); });
}

std::expected<void, std::string> Win32Shell::set_focus() {
  return window_request(impl_, [](Impl& i) {
    i.hud->focus();
    // Window first, then the page inside it; until the web view is ready the focus stays with the
    // window.
    if (i.webview && i.webview->ready()) i.webview->focus();
  });
}

std::expected<void, std::string> Win32Shell::set_always_on_top(bool on) {
  return window_request(impl_, [on](Impl& i) { i.hud->set_always_on_top(on); });
}

std::expected<void, std::string> Win32Shell::set_skip_taskbar(bool skip) {
  // window_request drops what the operation returns, so on the loop thread the window is called
  // directly and its error reaches the caller. From another thread only a missing window is
  // reported.
  if (!impl_->loop.on_loop_thread()) {
    return window_request(impl_, [skip](Impl& i) { (void)i.hud->set_skip_taskbar(skip); });
  }
  if (!impl_->hud || !impl_->hud->handle()) return std::unexpected(kNoWindow);
  return impl_->hud->set_skip_taskbar(skip);
}

std::expected<void, std::string> Win32Shell::start_drag() {
  return window_request(impl_, [](Impl& i) { i.hud->start_drag(); });
}

std::expected<void, std::string> Win32Shell::publish(const std::string& event,
                                                     const std::string& json_payload) {
  if (!impl_->window_alive) return std::unexpected(kNoWindow);
  // Nothing for the page while it is not loaded: it asks for the status itself when
  // it starts. The native card is no page and always hears the status.
  auto for_page = impl_->bridge.event_for_page(event, json_payload);
  if (!for_page) return std::unexpected(for_page.error());
  // Stays empty when the page is to get nothing; a status event then still reaches the card. The
  // message is built here, not in the posted work, so that a failure can be returned to the
  // caller.
  std::optional<std::string> message;
  if (*for_page) {
    auto posted = event_message(event, json_payload);
    if (!posted) return std::unexpected(posted.error());
    message = std::move(*posted);
  }
  // Event and payload are copied, because the caller's strings may be gone when the loop gets to
  // this.
  auto work = [weak = impl_->weak(), event, json_payload, message = std::move(message)] {
    if (auto owner = weak.lock()) owner->deliver_event(event, json_payload, message);
  };
  // On the loop thread delivery is finished before publish returns; from elsewhere success means
  // only that it was queued.
  if (impl_->loop.on_loop_thread()) {
    work();
  } else {
    impl_->loop.post(std::move(work));
  }
  return {};
}

std::string Win32Shell::version() const { return impl_->description.version; }

std::expected<void, std::string> Win32Shell::open_path(const std::string& path) {
  if (path.empty()) return std::unexpected("no file to open");
  return open_with_default_app(impl_->runner, path);
}

HWND Win32Shell::window() const { return impl_->hud ? impl_->hud->handle() : nullptr; }

}  // namespace tovik::win32
