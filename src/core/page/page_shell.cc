#include "page/page_shell.h"

#include "base/logging.h"
#include "page/bridge_script.h"
#include "page/page_server.h"

namespace tovik {

PageBackend::PageBackend(ShellDescription description, PageEventForm event_form)
    : description(std::move(description)),
      bridge(this->description),
      event_form(event_form),
      // The hooks run only once the backend is whole: never from this constructor.
      rest_(this->description.page_rest,
            {
                .after = [this](std::chrono::milliseconds delay,
                                std::function<void()> work) { run_after(delay, std::move(work)); },
                .sleep = [this] { return sleep_page(); },
                .wake = [this] { wake_page(); },
                .reload = [this] { reload_page(); },
                .give_up = [this](const std::string& notice) { page_given_up(notice); },
                .deliver =
                    [this](const std::string& text) {
                      if (bridge.page_ready()) post_to_page(text);
                    },
            }) {}

CloseAction PageBackend::close_requested() const {
  if (!close_handler_) return CloseAction::Close;
  try {
    return close_handler_();
  } catch (...) {
    return CloseAction::Close;
  }
}

std::expected<PageResponse, PageRefusal> PageBackend::page_request(std::string_view uri) const {
  const auto path = page_request_path(uri, description.origins.page);
  if (!path) {
    return std::unexpected(PageRefusal{403, "Forbidden", "not a page of this application"});
  }
  auto answer = answer_page_request(description.page, *path);
  if (!answer) return std::unexpected(PageRefusal{404, "Not Found", std::move(answer.error())});
  return std::move(*answer);
}

bool PageBackend::navigation_allowed(std::string_view uri) const {
  return is_application_page(uri, description.origins.page);
}

std::shared_ptr<BridgeReply> PageBackend::reply_for(std::optional<std::uint64_t> id,
                                                    PageReplySender send) {
  return std::make_shared<BridgeReply>(
      [weak = self_, form = event_form, id,
       send = std::move(send)](const std::string& envelope) mutable {
        auto owner = weak.lock();
        if (!owner) return;
        std::string text =
            form == PageEventForm::Message ? reply_message(id.value_or(0), envelope) : envelope;
        // The sender goes to the loop with the text and is released there: a webview's
        // reply object belongs to its thread.
        owner->post([send = std::move(send), text = std::move(text)] { send(text); });
      });
}

void PageBackend::page_message(std::string_view source_uri, std::string_view text,
                               PageReplySender send) {
  // Navigation elsewhere is refused; should another document still post, it learns
  // nothing, not even that the program heard it.
  if (!is_application_page(source_uri, description.origins.page)) return;
  // The injected script runs only in a page whose document exists: from its first
  // call on, the page can take events, whatever the load signal says.
  bridge.page_loaded();
  auto message = parse_bridge_message(text);
  const std::optional<std::uint64_t> id = message ? message->id : std::nullopt;
  // A posted reply finds its call by number: without one there is nothing to settle,
  // and a call nobody waits for is not run either.
  if (event_form == PageEventForm::Message && !id) return;
  auto reply = reply_for(id, std::move(send));
  if (!message) return reply->fail(message.error().text);
  post([weak = self_, message = std::move(*message), reply = std::move(reply)] {
    if (auto owner = weak.lock()) owner->bridge.receive(message, reply);
  });
}

void PageBackend::load_started() {
  bridge.page_unloaded();
  rest_.document_changed();
}

void PageBackend::load_finished() {
  bridge.page_loaded();
  log_debug("webview.load", std::nullopt, "the page has loaded");
}

void PageBackend::load_failed() {
  bridge.page_unloaded();
  rest_.document_changed();
}

void PageBackend::visibility_changed(bool visible) { rest_.set_visible(visible); }

void PageBackend::page_slept(bool asleep) { rest_.slept(asleep); }

RendererVerdict PageBackend::renderer_gone() {
  load_failed();
  return rest_.renderer_gone();
}

PageShell::PageShell(std::shared_ptr<PageBackend> backend) : backend_(std::move(backend)) {
  backend_->self_ = backend_;
}

void PageShell::post(std::function<void()> work) { backend_->post(std::move(work)); }

void PageShell::quit(int exit_code) { backend_->quit_loop(exit_code); }

void PageShell::set_command_handler(CommandHandler handler) {
  backend_->bridge.set_command_handler(std::move(handler));
}

void PageShell::set_close_handler(std::function<CloseAction()> handler) {
  backend_->close_handler_ = std::move(handler);
}

std::expected<int, std::string> PageShell::run(
    std::function<std::expected<void, std::string>()> setup) {
  PageBackend& backend = *backend_;
  if (!backend.on_loop_thread()) return std::unexpected("the event loop must run on its thread");
  backend.setup_error_.reset();
  // The first work of the loop. Every page message is handed to the loop as it comes
  // (`page_message`), and none comes before the loop runs, so every command is
  // delivered after the setup: the order of the loop is the only wait.
  backend.post([weak = std::weak_ptr<PageBackend>(backend_), setup = std::move(setup)] {
    auto owner = weak.lock();
    if (!owner) return;
    std::expected<void, std::string> done;
    try {
      if (setup) done = setup();
    } catch (...) {
      done = std::unexpected("the setup hook failed");
    }
    if (!done) {
      owner->setup_error_ = done.error();
      owner->quit_loop(1);
    }
  });
  const int code = backend.run_loop();
  if (backend.setup_error_) return std::unexpected(*backend.setup_error_);
  return code;
}

// On the loop thread the request is carried out at once; from elsewhere it is posted
// and counts as handed over, as long as the window still exists.
std::expected<void, std::string> PageShell::window_request(WindowOp op) {
  if (backend_->on_loop_thread()) {
    if (!backend_->has_window()) return std::unexpected(kNoWindow);
    return op(*backend_);
  }
  if (!backend_->window_alive) return std::unexpected(kNoWindow);
  backend_->post([weak = std::weak_ptr<PageBackend>(backend_), op = std::move(op)] {
    auto owner = weak.lock();
    if (owner && owner->has_window()) (void)op(*owner);
  });
  return {};
}

std::expected<void, std::string> PageShell::show() {
  return window_request([](PageBackend& b) { return b.show_window(); });
}

std::expected<void, std::string> PageShell::hide() {
  return window_request([](PageBackend& b) { return b.hide_window(); });
}

std::expected<void, std::string> PageShell::unminimize() {
  return window_request([](PageBackend& b) { return b.unminimize_window(); });
}

std::expected<void, std::string> PageShell::set_focus() {
  return window_request([](PageBackend& b) { return b.focus_window(); });
}

std::expected<void, std::string> PageShell::set_always_on_top(bool on) {
  return window_request([on](PageBackend& b) { return b.keep_window_above(on); });
}

std::expected<void, std::string> PageShell::set_skip_taskbar(bool skip) {
  return window_request([skip](PageBackend& b) { return b.skip_taskbar(skip); });
}

std::expected<void, std::string> PageShell::start_drag() {
  return window_request([](PageBackend& b) { return b.start_window_drag(); });
}

std::expected<void, std::string> PageShell::publish(const std::string& event,
                                                    const std::string& json_payload) {
  if (!backend_->window_alive) return std::unexpected(kNoWindow);
  // Nothing for the page while it is not loaded: it asks for the status itself when
  // it starts. A native view standing in for the page still hears every event.
  auto for_page = backend_->bridge.event_for_page(event, json_payload);
  if (!for_page) return std::unexpected(for_page.error());
  std::optional<std::string> text;
  if (std::optional<std::string>& script = *for_page;
      script && backend_->event_form == PageEventForm::Script) {
    text = std::move(*script);
  } else if (script) {
    auto message = event_message(event, json_payload);
    if (!message) return std::unexpected(message.error());
    text = std::move(*message);
  }
  auto work = [weak = std::weak_ptr<PageBackend>(backend_), event, json_payload,
               text = std::move(text)] {
    auto owner = weak.lock();
    if (!owner) return;
    owner->event_published(event, json_payload);
    // A sleeping page gets the latest of each event when it wakes.
    if (text && owner->rest_.deliver_now(event, *text)) owner->post_to_page(*text);
  };
  if (backend_->on_loop_thread()) {
    work();
  } else {
    backend_->post(std::move(work));
  }
  return {};
}

std::string PageShell::version() const { return backend_->description.version; }

std::expected<void, std::string> PageShell::open_path(const std::string& path) {
  if (path.empty()) return std::unexpected("no file to open");
  return backend_->open_with_default_app(path);
}

}  // namespace tovik
