// The shell around a page, the same for every webview: the setup hook runs before
// any page command is delivered, events reach the page only while it is loaded, window
// requests from other threads go through the loop, and a window that is gone says
// so. A webview backend supplies only the primitives of PageBackend and translates
// its webview's events into the entry points below (a request, a navigation, a
// message, the page's loads), with plain values; every rule about the page is
// here. PageShell is the Shell the program talks to.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/services.h"
#include "page/page_bridge.h"
#include "page/page_rest.h"
#include "page/page_server.h"
#include "page/shell_description.h"

namespace tovik {

inline constexpr char kNoWindow[] = "the main window no longer exists";

/// How a webview and the page exchange texts (see bridge_script.h). Script: events
/// are scripts run in the page, and a reply is the bare envelope, handed back with
/// the page's call (WebKit's message handlers return a promise). Message: events and
/// replies are JSON messages posted to the page, a reply naming the call's number
/// (WebView2's postMessage returns nothing).
enum class PageEventForm { Script, Message };

/// Why a request of the webview gets no page file: `status` and `reason` in HTTP's
/// words, `text` in the program's.
struct PageRefusal {
  int status = 404;
  std::string_view reason;
  std::string text;
};

/// Hands one reply text back to the page, in the backend's form; called once, on
/// the loop thread.
using PageReplySender = std::function<void(std::string text)>;

/// What one webview does itself. PageShell calls the window and page primitives on
/// the loop thread only, and the window ones only while `has_window()` holds.
class PageBackend {
 public:
  PageBackend(ShellDescription description, PageEventForm event_form);
  virtual ~PageBackend() = default;
  PageBackend(const PageBackend&) = delete;
  PageBackend& operator=(const PageBackend&) = delete;

  /// The loop. `post` and `quit_loop` are called from any thread; `run_loop` runs
  /// the loop on its thread until `quit_loop` and returns the exit code.
  virtual bool on_loop_thread() const = 0;
  virtual void post(std::function<void()> work) = 0;
  virtual int run_loop() = 0;
  virtual void quit_loop(int exit_code) = 0;

  /// Hands a text in the backend's event form to the page.
  virtual void post_to_page(const std::string& text) = 0;
  /// Every published event, whether the page is loaded or not, before the page gets
  /// it: for a native view that stands in for the page.
  virtual void event_published(const std::string& /*event*/, const std::string& /*json_payload*/) {}

  virtual bool has_window() const = 0;
  virtual std::expected<void, std::string> show_window() = 0;
  virtual std::expected<void, std::string> hide_window() = 0;
  virtual std::expected<void, std::string> unminimize_window() = 0;
  virtual std::expected<void, std::string> focus_window() = 0;
  virtual std::expected<void, std::string> keep_window_above(bool on) = 0;
  virtual std::expected<void, std::string> skip_taskbar(bool skip) = 0;
  virtual std::expected<void, std::string> start_window_drag() = 0;

  // The page's rest and its renderer (page_rest.h): what the core's rule asks of the
  // web view, on the loop thread.

  /// Runs `work` once, `delay` from now, on the loop thread.
  virtual void run_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  /// Puts the hidden page to sleep; Started means `page_slept` follows.
  virtual SleepStart sleep_page() { return SleepStart::Unsupported; }
  /// Wakes a page put to sleep with its document kept.
  virtual void wake_page() {}
  /// Loads the page again in a new renderer.
  virtual void reload_page() = 0;
  /// The page is given up after its renderer kept ending: the backend's fallback takes
  /// over the window and shows `notice`; the program, its tray and hotkey go on.
  virtual void page_given_up(const std::string& notice) = 0;

  /// Starts the desktop's default application for a file that is named; any thread.
  virtual std::expected<void, std::string> open_with_default_app(const std::string& path) = 0;

  /// The close handler's answer when the user closes the window: Close without a
  /// handler, and when it throws, so a broken handler cannot keep the window.
  CloseAction close_requested() const;

  // What the backend calls from its webview's events, on the loop thread.

  /// A request of the webview for `uri`: the page's file, or a refusal (403 for
  /// another origin, 404 for a file that is not there or cannot be served).
  std::expected<PageResponse, PageRefusal> page_request(std::string_view uri) const;
  /// Whether the webview may go to the document at `uri`: the application page only,
  /// so links, dropped files and scripts cannot take the bridge elsewhere.
  bool navigation_allowed(std::string_view uri) const;
  /// A text the page posted, from the document at `source_uri`. A message from
  /// another document is dropped unanswered. One of the page's that does not parse
  /// reaches no command: its call is refused with the parse error wherever the reply
  /// can find it, and dropped otherwise (a posted reply needs the call's number, and
  /// a call nobody waits for is not run). Everything else is handled from the loop
  /// after the webview's event has returned (WebView2 allows no modal loop, such as a
  /// window move, inside its events), and its reply comes back through `send` on the
  /// loop thread, whatever thread answered.
  void page_message(std::string_view source_uri, std::string_view text, PageReplySender send);
  /// The page's document started loading: events wait for the new one.
  void load_started();
  /// The page's document has loaded: events reach it.
  void load_finished();
  /// The page's document did not load (or its renderer went away).
  void load_failed();
  /// The window was shown (true), or hidden or minimised (false).
  void visibility_changed(bool visible);
  /// The outcome of a sleep that `sleep_page` Started.
  void page_slept(bool asleep);
  /// The page's renderer ended without being asked to; the rule decides (reload_page
  /// or page_given_up) and says which.
  RendererVerdict renderer_gone();
  /// Whether the page sleeps (or is being put to sleep) for the hidden window's rest.
  bool page_asleep() const { return rest_.asleep(); }

  const ShellDescription description;
  /// Answers the backend's page; see PageBridge for its threads.
  PageBridge bridge;
  /// Whether the window exists, for requests from other threads; the backend sets it.
  std::atomic<bool> window_alive{false};
  const PageEventForm event_form;

 private:
  friend class PageShell;
  std::shared_ptr<BridgeReply> reply_for(std::optional<std::uint64_t> id, PageReplySender send);

  PageRest rest_;
  std::function<CloseAction()> close_handler_;
  std::optional<std::string> setup_error_;
  // The backend as its PageShell holds it, so work posted for later finds it gone
  // rather than dangling.
  std::weak_ptr<PageBackend> self_;
};

/// Everything but `post`, `quit`, `publish`, the window requests and `open_path`
/// belongs on the loop thread. Window requests made from other threads are posted to
/// the loop and reported as handed over, as long as the window exists.
class PageShell : public Shell {
 public:
  explicit PageShell(std::shared_ptr<PageBackend> backend);

  void post(std::function<void()> work) override;
  void quit(int exit_code) override;
  void set_command_handler(CommandHandler handler) override;
  void set_close_handler(std::function<CloseAction()> handler) override;
  std::expected<int, std::string> run(
      std::function<std::expected<void, std::string>()> setup) override;

  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> set_always_on_top(bool on) override;
  std::expected<void, std::string> set_skip_taskbar(bool skip) override;
  std::expected<void, std::string> start_drag() override;

  std::expected<void, std::string> publish(const std::string& event,
                                           const std::string& json_payload) override;
  std::string version() const override;
  std::expected<void, std::string> open_path(const std::string& path) override;

 private:
  using WindowOp = std::function<std::expected<void, std::string>(PageBackend&)>;
  std::expected<void, std::string> window_request(WindowOp op);

  std::shared_ptr<PageBackend> backend_;
};

}  // namespace tovik
