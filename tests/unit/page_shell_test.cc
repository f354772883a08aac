/*
 * Drives PageShell and the entry points of PageBackend through a backend whose event loop is a
 * queue on the test's thread. A test sets the backend's public flags, then calls the shell or
 * plays a webview event, and the primitives that the core asks for in return are written to one
 * list. What is in the list before the queue is drained was done at once; what appears after the
 * drain went through the loop. The same fixture serves both event forms, and the sleep and
 * renderer tests add timers that are fired by hand.
 */
#include "core/page/page_shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/page/bridge_script.h"

namespace tovik {
namespace {

using Texts = std::vector<std::string>;

// Only "/" can be served. Any other path throws, which is how a test reaches the answer for a file
// that could not be read.
ShellDescription test_description() {
  ShellDescription d;
  d.product_name = "tovik";
  d.version = "9.8.7";
  d.page.serve = [](std::string_view path) {
    if (path != "/") throw std::runtime_error("no such file");
    return WebAsset{"/index.html", "text/html", "<p>", {}};
  };
  d.page.policy = [](const WebAsset&, std::string_view) {
    return std::string("default-src 'self'");
  };
  return d;
}

// A webview that serves the page from a virtual host of its own.
const ShellOrigins kVirtualHost{
    .page = "http://tovik.localhost", .image_sources = {}, .connect_sources = {}};

// This source counts as the page's own under the default origins of test_description(), but not
// for a backend that was given kVirtualHost.
constexpr char kOwnPage[] = "tovik://localhost/index.html";

// A backend whose loop is a queue run on the test's thread; it writes down every
// primitive the shell asks of it.
class FakeBackend final : public PageBackend {
 public:
  explicit FakeBackend(PageEventForm form = PageEventForm::Script,
                       ShellDescription description = test_description())
      : PageBackend(std::move(description), form) {
    window_alive = true;
  }

  // Setting this to false makes the shell treat the test's thread as a foreign one, so it posts
  // its work. The drain still runs that work on the same real thread.
  bool loop_thread = true;
  // This feeds has_window(), while window_alive is the base class's own flag. The tests clear them
  // separately: window for a window found missing on the loop, window_alive for one that a caller
  // on another thread must already see as gone.
  bool window = true;
  // A default-constructed expected is a success, so skip_taskbar fails only in tests that set an
  // error here.
  std::expected<void, std::string> skip_result;
  // The value stays after run_loop returns, so a test can read the exit code even when run()
  // answers with an error.
  std::optional<int> quit_code;
  // Window and page calls share this one list, so comparing it checks their order as well as their
  // presence.
  Texts done;
  /// The webview's events that a real loop may take before the first posted work.
  std::function<void()> at_loop_start;

  bool on_loop_thread() const override { return loop_thread; }
  // Work is only queued here, even on the loop thread. That lets a test look between a webview
  // event and the work it caused.
  void post(std::function<void()> work) override { queue_.push_back(std::move(work)); }
  // Unlike a real loop, this one does not wait: an empty queue without a quit ends it with -1, so
  // a test whose quit never comes fails instead of hanging. Work still queued at a quit stays in
  // the queue.
  int run_loop() override {
    quit_code.reset();
    // The exit code is reset before this call, so a quit made inside it counts and no posted work
    // runs.
    if (at_loop_start) at_loop_start();
    while (!quit_code && !queue_.empty()) run_one();
    return quit_code.value_or(-1);
  }
  void quit_loop(int exit_code) override { quit_code = exit_code; }
  // This drains until the queue is empty, including work posted by the work it runs, and takes no
  // notice of quit_code.
  void run_posted() {
    while (!queue_.empty()) run_one();
  }

  void post_to_page(const std::string& text) override { done.push_back("page " + text); }
  void event_published(const std::string& event, const std::string& payload) override {
    done.push_back("event " + event + " " + payload);
  }
  bool has_window() const override { return window; }
  std::expected<void, std::string> show_window() override { return note("show"); }
  std::expected<void, std::string> hide_window() override { return note("hide"); }
  std::expected<void, std::string> unminimize_window() override { return note("unminimize"); }
  std::expected<void, std::string> focus_window() override { return note("focus"); }
  std::expected<void, std::string> keep_window_above(bool on) override {
    return note(on ? "above" : "not above");
  }
  // The flag is ignored and the entry is the same for on and off; what the tests vary is the
  // returned result.
  std::expected<void, std::string> skip_taskbar(bool) override {
    done.push_back("skip");
    return skip_result;
  }
  std::expected<void, std::string> start_window_drag() override { return note("drag"); }
  std::expected<void, std::string> open_with_default_app(const std::string& path) override {
    return note("open " + path);
  }
  // No time passes in the tests. The delay is only written down, and the work waits until
  // fire_timers is called.
  void run_after(std::chrono::milliseconds delay, std::function<void()> work) override {
    done.push_back("timer " + std::to_string(delay.count()));
    timers.push_back(std::move(work));
  }
  // Started says only that the suspension is under way; the test gives its outcome later through
  // page_slept.
  SleepStart sleep_page() override {
    done.push_back("sleep");
    return SleepStart::Started;
  }
  void wake_page() override { done.push_back("wake"); }
  void reload_page() override { done.push_back("reload"); }
  void page_given_up(const std::string& notice) override { done.push_back("give up " + notice); }
  // The list is emptied before the loop because a timer's work may call run_after, which would
  // otherwise grow the vector being iterated. A timer set that way waits for the next call.
  void fire_timers() {
    for (auto& work : std::exchange(timers, {})) work();
  }

  std::vector<std::function<void()>> timers;

 private:
  std::expected<void, std::string> note(std::string what) {
    done.push_back(std::move(what));
    return {};
  }
  // The work leaves the queue before it runs, so a nested drain cannot run it twice, and whatever
  // it posts lands behind the work already waiting.
  void run_one() {
    auto work = std::move(queue_.front());
    queue_.pop_front();
    work();
  }

  std::deque<std::function<void()>> queue_;
};

// Joins a shell to a fake backend that the test can still reach. The backend must be declared
// before the shell, whose constructor takes it, and the command handler captures this, so a copied
// fixture would go on recording into the original.
struct Fixture {
  std::shared_ptr<FakeBackend> backend;
  PageShell shell;
  Texts delivered;

  explicit Fixture(PageEventForm form = PageEventForm::Script,
                   ShellDescription description = test_description())
      : backend(std::make_shared<FakeBackend>(form, std::move(description))), shell(backend) {
    // The name is recorded before the reply is sent, and the reply is given at once as JSON null.
    // A test that needs a late reply sets its own handler.
    shell.set_command_handler([this](const std::string& name, const std::string&, CommandReply r) {
      delivered.push_back(name);
      r("null");
    });
  }

  /// A text the application page posts, answered nowhere.
  void page_message(const std::string& text) {
    backend->page_message(kOwnPage, text, [](std::string) {});
  }
};

// The page's first calls may come in the loop's first turn, before the work posted
// to it: they reach the command handler only after the setup hook, in their order.
TEST(PageShell, TheSetupRunsBeforeAnyPageCommandIsDelivered) {
  for (const PageEventForm form : {PageEventForm::Script, PageEventForm::Message}) {
    SCOPED_TRACE(form == PageEventForm::Script ? "script" : "message");
    Fixture f(form);
    f.backend->at_loop_start = [&] {
      f.page_message(R"({"id":1,"kind":"command","name":"get_status"})");
      f.page_message(R"({"id":2,"kind":"command","name":"get_storage_mode"})");
    };
    // A copy of the delivered names as the setup hook finds them. It must be empty although both
    // calls came in before the hook ran.
    Texts seen_by_setup;
    auto code = f.shell.run([&]() -> std::expected<void, std::string> {
      seen_by_setup = f.delivered;
      // This call arrives during the setup, so it must be delivered after the two that were
      // already waiting.
      f.page_message(R"({"id":3,"kind":"command","name":"reload_settings"})");
      // The quit is posted so that it comes behind the waiting commands. An exit code set during
      // the setup itself would stop run_loop after that one piece of work, with the commands
      // undelivered.
      f.shell.post([&] { f.shell.quit(3); });
      return {};
    });
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 3);
    EXPECT_EQ(seen_by_setup, Texts{});
    EXPECT_EQ(f.delivered, (Texts{"get_status", "get_storage_mode", "reload_settings"}));
  }
}

TEST(PageShell, ASetupErrorEndsTheLoopBeforeAnyCommandIsDelivered) {
  struct Case {
    const char* name;
    std::function<std::expected<void, std::string>()> setup;
    std::string error;
  };
  // A returned error reaches the caller word for word, while a throw is replaced by a general
  // text: the exception's own "x" does not appear.
  const Case cases[] = {
      {"an error",
       []() -> std::expected<void, std::string> {
         return std::unexpected("the store folder is missing");
       },
       "the store folder is missing"},
      {"a throw", []() -> std::expected<void, std::string> { throw std::runtime_error("x"); },
       "the setup hook failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.backend->at_loop_start = [&] {
      f.page_message(R"({"id":1,"kind":"command","name":"get_status"})");
    };
    auto code = f.shell.run(c.setup);
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error(), c.error);
    // The loop itself ends with exit code 1, but the caller of run() gets the error text in place
    // of a code.
    EXPECT_EQ(f.backend->quit_code, 1);
    EXPECT_EQ(f.delivered, Texts{}) << "the loop ended at the setup, before the page's call";
  }
}

TEST(PageShell, RunsOnlyOnTheLoopThread) {
  Fixture f;
  f.backend->loop_thread = false;
  bool ran = false;
  auto code = f.shell.run([&]() -> std::expected<void, std::string> {
    ran = true;
    return {};
  });
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "the event loop must run on its thread");
  // Draining the queue shows that the refused run() left no setup hook behind to run later.
  f.backend->run_posted();
  EXPECT_FALSE(ran);
}

TEST(PageShell, EventsReachTheLoadedPageInTheBackendsForm) {
  const std::string payload = R"({"phase":"idle"})";
  // The expected texts come from the bridge's own builders, so this test checks which form is sent
  // and when, not the wording of the script or message.
  const std::string script = *event_script("status", payload);
  const std::string message = *event_message("status", payload);
  struct Case {
    PageEventForm form;
    bool loaded;
    Texts done;
  };
  const Case cases[] = {
      {PageEventForm::Script, true, {"event status " + payload, "page " + script}},
      {PageEventForm::Message, true, {"event status " + payload, "page " + message}},
      // Dropped for the page, which asks for the status itself once it starts; a native
      // stand-in still hears it.
      {PageEventForm::Script, false, {"event status " + payload}},
      {PageEventForm::Message, false, {"event status " + payload}},
  };
  for (const auto& c : cases) {
    Fixture f(c.form);
    // Only page_loaded makes the page a receiver. Without it publish still succeeds, so a success
    // means that the event was accepted, not that the page got it.
    if (c.loaded) f.backend->bridge.page_loaded();
    auto published = f.shell.publish("status", payload);
    ASSERT_TRUE(published) << published.error();
    EXPECT_EQ(f.backend->done, c.done) << static_cast<int>(c.form) << " " << c.loaded;
  }
}

// Off the loop thread publish answers before anything is sent. Both the native notice and the
// page's text wait for the loop, and keep their order there.
TEST(PageShell, EventsFromOtherThreadsGoThroughTheLoop) {
  Fixture f;
  f.backend->bridge.page_loaded();
  f.backend->loop_thread = false;
  ASSERT_TRUE(f.shell.publish("status", "{}"));
  EXPECT_EQ(f.backend->done, Texts{});
  f.backend->run_posted();
  EXPECT_EQ(f.backend->done, (Texts{"event status {}", "page " + *event_script("status", "{}")}));
}

TEST(PageShell, RefusesEventsItCannotDeliver) {
  Fixture bad_payload;
  // The page is loaded here so that the invalid JSON is the only reason left for the refusal.
  bad_payload.backend->bridge.page_loaded();
  EXPECT_FALSE(bad_payload.shell.publish("status", "{not json"));

  Fixture closed;
  closed.backend->window_alive = false;
  auto published = closed.shell.publish("status", "{}");
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error(), kNoWindow);

  // A refusal must not leave work in the queue, so both backends are drained before their lists
  // are checked.
  for (auto* f : {&bad_payload, &closed}) {
    f->backend->run_posted();
    EXPECT_EQ(f->backend->done, Texts{});
  }
}

// On the loop thread the primitive runs inside the call, so its own error can be returned to the
// caller, as the taskbar refusal shows.
TEST(PageShell, WindowRequestsOnTheLoopThreadRunAtOnce) {
  Fixture f;
  EXPECT_TRUE(f.shell.show());
  EXPECT_TRUE(f.shell.hide());
  EXPECT_TRUE(f.shell.unminimize());
  EXPECT_TRUE(f.shell.set_focus());
  EXPECT_TRUE(f.shell.set_always_on_top(true));
  EXPECT_TRUE(f.shell.start_drag());
  EXPECT_EQ(f.backend->done, (Texts{"show", "hide", "unminimize", "focus", "above", "drag"}));

  f.backend->skip_result = std::unexpected("the taskbar refused");
  auto skipped = f.shell.set_skip_taskbar(true);
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error(), "the taskbar refused");

  // With has_window() false the request is refused before the primitive is called, which is why
  // the cleared list stays empty.
  f.backend->window = false;
  f.backend->done.clear();
  auto shown = f.shell.show();
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), kNoWindow);
  EXPECT_EQ(f.backend->done, Texts{});
}

// From another thread a success means only that the request was queued. The taskbar's refusal,
// which a caller on the loop thread would receive, is not reported back here.
TEST(PageShell, WindowRequestsFromOtherThreadsAreHandedOverWhileTheWindowExists) {
  Fixture f;
  f.backend->loop_thread = false;
  f.backend->skip_result = std::unexpected("the taskbar refused");
  EXPECT_TRUE(f.shell.show());
  EXPECT_TRUE(f.shell.set_skip_taskbar(true));  // its error stays on the loop
  EXPECT_TRUE(f.shell.set_always_on_top(false));
  EXPECT_EQ(f.backend->done, Texts{});
  f.backend->run_posted();
  EXPECT_EQ(f.backend->done, (Texts{"show", "skip", "not above"}));

  // Closed after the request was handed over: nothing reaches the missing window.
  f.backend->done.clear();
  // The call succeeds because the window still exists when it is made. The queued work asks
  // has_window() again when it runs, and then skips the primitive.
  EXPECT_TRUE(f.shell.hide());
  f.backend->window = false;
  f.backend->run_posted();
  EXPECT_EQ(f.backend->done, Texts{});

  // Once window_alive is false, the caller gets the error directly instead of a success for work
  // that would do nothing.
  f.backend->window_alive = false;
  auto hidden = f.shell.hide();
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), kNoWindow);
}

// Without a handler the window closes. A handler's answer is followed, but one that throws counts
// as Close, so a failing handler cannot keep the window open.
TEST(PageShell, TheCloseHandlerDecidesAndABrokenOneClosesTheWindow) {
  Fixture f;
  EXPECT_EQ(f.backend->close_requested(), CloseAction::Close);
  f.shell.set_close_handler([] { return CloseAction::KeepOpen; });
  EXPECT_EQ(f.backend->close_requested(), CloseAction::KeepOpen);
  f.shell.set_close_handler([]() -> CloseAction { throw std::runtime_error("broken"); });
  EXPECT_EQ(f.backend->close_requested(), CloseAction::Close);
}

// The empty path is refused before the backend is asked: the list holds a single "open" entry
// after both calls.
TEST(PageShell, OpensOnlyANamedFileAndAnswersItsVersion) {
  Fixture f;
  auto nothing = f.shell.open_path("");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "no file to open");
  EXPECT_TRUE(f.shell.open_path("/tmp/shot.png"));
  EXPECT_EQ(f.backend->done, Texts{"open /tmp/shot.png"});
  EXPECT_EQ(f.shell.version(), "9.8.7");
}

// What a backend's webview asks and what the core answers, for the origins the
// description names.
TEST(PageBackendEntries, RequestsAreAnsweredOnlyForThePagesOrigin) {
  ShellDescription virtual_host = test_description();
  virtual_host.origins = kVirtualHost;
  // A foreign origin gives 403 before any file is looked up. For "missing.js" the origin fits, but
  // serve throws, which becomes a 404 with a general text in place of the exception's "no such
  // file".
  const struct {
    const char* uri;
    bool virtual_host;
    int status;  // 200: the page's file
    std::string text;
  } cases[] = {
      {"tovik://localhost/", false, 200, "<p>"},
      {"TOVIK://LOCALHOST/?x#y", false, 200, "<p>"},
      {"tovik://localhost/missing.js", false, 404, "the page file could not be read"},
      {"http://tovik.localhost/", false, 403, "not a page of this application"},
      {"tovik://localhost.evil/", false, 403, "not a page of this application"},
      {"http://tovik.localhost/", true, 200, "<p>"},
      {"tovik://localhost/", true, 403, "not a page of this application"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + (c.virtual_host ? " (virtual host)" : ""));
    // Each row gets a backend of its own, because the origins are part of its description. The
    // same URI can change from 200 to 403 with them, as the first and last rows show.
    FakeBackend backend(PageEventForm::Script, c.virtual_host ? virtual_host : test_description());
    auto answer = backend.page_request(c.uri);
    if (c.status == 200) {
      ASSERT_TRUE(answer) << answer.error().text;
      EXPECT_EQ(answer->body, c.text);
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().status, c.status);
    EXPECT_EQ(answer.error().reason, c.status == 403 ? "Forbidden" : "Not Found");
    EXPECT_EQ(answer.error().text, c.text);
  }
}

// Each backend accepts only the origin it was given: the page address of one is refused by the
// other, just like an outside site or a local file.
TEST(PageBackendEntries, NavigationStaysOnThePage) {
  ShellDescription virtual_host = test_description();
  virtual_host.origins = kVirtualHost;
  FakeBackend scheme;
  FakeBackend host(PageEventForm::Message, virtual_host);
  EXPECT_TRUE(scheme.navigation_allowed("tovik://localhost/index.html"));
  EXPECT_FALSE(scheme.navigation_allowed("https://example.com/"));
  EXPECT_FALSE(scheme.navigation_allowed("http://tovik.localhost/"));
  EXPECT_TRUE(host.navigation_allowed("http://tovik.localhost/"));
  EXPECT_FALSE(host.navigation_allowed("tovik://localhost/"));
  EXPECT_FALSE(host.navigation_allowed("file:///etc/passwd"));
}

// One message with its expected outcome in both event forms. An empty reply means that nothing at
// all is sent back.
struct MessageCase {
  const char* name;
  std::string source;
  std::string text;
  bool delivered;                      ///< the command reached the handler
  std::optional<std::string> script;   ///< the reply in the Script form, if any
  std::optional<std::string> message;  ///< the reply in the Message form, if any
};

// One rule for foreign and one for malformed messages, whatever the backend: no command
// runs; another document hears nothing back, and a malformed call of the page is
// refused wherever a reply can find it.
TEST(PageBackendEntries, MessagesFromThePageRunAndOthersAreRefused) {
  // In the Script form a reply needs no number, so the call without an id is run and answered. In
  // the Message form the reply carries the id, as with 4 in the first row, so the call without one
  // is neither run nor answered. The unknown kind gets no reply there either, although it has id
  // 6.
  const MessageCase cases[] = {
      {"the page's call", kOwnPage, R"({"id":4,"kind":"command","name":"get_status"})", true,
       success_envelope("null"), reply_message(4, success_envelope("null"))},
      {"a call without a number", kOwnPage, R"({"kind":"command","name":"get_status"})", true,
       success_envelope("null"), std::nullopt},
      {"another document", "https://example.com/", R"({"id":5,"kind":"command","name":"quit_app"})",
       false, std::nullopt, std::nullopt},
      {"a document that only looks like the page", "tovik://localhost.example.com/",
       R"({"id":5,"kind":"command","name":"quit_app"})", false, std::nullopt, std::nullopt},
      {"not JSON", kOwnPage, "{not json", false, error_envelope("malformed bridge message"),
       std::nullopt},
      {"an unknown kind", kOwnPage, R"({"id":6,"kind":"other","name":"x"})", false,
       error_envelope("unknown bridge message kind other"), std::nullopt},
  };
  for (const PageEventForm form : {PageEventForm::Script, PageEventForm::Message}) {
    for (const MessageCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (form == PageEventForm::Script ? " (script)" : " (message)"));
      // A new fixture for each row keeps an earlier row's message from having marked the page as
      // ready.
      Fixture f(form);
      Texts sent;
      f.backend->page_message(c.source, c.text, [&](std::string text) { sent.push_back(text); });
      EXPECT_EQ(f.delivered, Texts{}) << "handled inside the webview's event";
      EXPECT_EQ(sent, Texts{}) << "answered inside the webview's event";
      f.backend->run_posted();
      // Posted replies need the call's number: a call without one is not run there.
      const bool runs = c.delivered && (form == PageEventForm::Script || c.message);
      EXPECT_EQ(f.delivered, runs ? Texts{"get_status"} : Texts{});
      const std::optional<std::string>& reply =
          form == PageEventForm::Script ? c.script : c.message;
      EXPECT_EQ(sent, reply ? Texts{*reply} : Texts{});
      // The source decides this, not the text: even "{not json" from the page's own address marks
      // it as ready.
      EXPECT_EQ(f.backend->bridge.page_ready(), c.source == kOwnPage)
          << "only the application page counts as loaded by its calls";
    }
  }
}

// A command answered on a worker: its reply waits for the loop.
TEST(PageBackendEntries, AReplyHopsBackToTheLoop) {
  Fixture f(PageEventForm::Message);
  CommandReply kept;
  // This handler replaces the fixture's and keeps the reply instead of calling it, so the command
  // stays open after its handler has returned.
  f.shell.set_command_handler(
      [&](const std::string&, const std::string&, CommandReply reply) { kept = std::move(reply); });
  Texts sent;
  f.backend->page_message(kOwnPage, R"({"id":9,"kind":"command","name":"trigger_capture"})",
                          [&](std::string text) { sent.push_back(text); });
  f.backend->run_posted();
  ASSERT_TRUE(kept);
  // The reply posts to a queue that has no lock. The worker must therefore be joined before the
  // test's thread reads the results or drains the queue.
  std::thread worker([&] { kept("{\"ok\":true}"); });
  worker.join();
  EXPECT_EQ(sent, Texts{}) << "sent from the worker";
  f.backend->run_posted();
  EXPECT_EQ(sent, Texts{reply_message(9, success_envelope("{\"ok\":true}"))});
}

// Three events are published: after a finished load, during a new load, and after a failed one.
// All three reach event_published, but only the first is sent to the page.
TEST(PageBackendEntries, LoadsDecideWhetherEventsReachThePage) {
  Fixture f;
  f.backend->load_finished();
  ASSERT_TRUE(f.shell.publish("state_emit", "{}"));
  f.backend->load_started();
  ASSERT_TRUE(f.shell.publish("state_emit", "{\"n\":1}"));
  f.backend->load_finished();
  // The failure comes right after a finished load on purpose: it must take back the loaded state
  // that load_finished has just set.
  f.backend->load_failed();
  ASSERT_TRUE(f.shell.publish("state_emit", "{\"n\":2}"));
  EXPECT_EQ(f.backend->done,
            (Texts{"event state_emit {}", "page " + *event_script("state_emit", "{}"),
                   "event state_emit {\"n\":1}", "event state_emit {\"n\":2}"}));
}

// The rest is the shell's, whatever the backend: it takes its time from the
// description, holds what a sleeping page would get by the event's name, and hands it
// over when the page wakes.
TEST(PageShellRest, EventsForASleepingPageAreHeldByNameAndHandedOverOnWake) {
  ShellDescription description = test_description();
  description.page_rest = std::chrono::milliseconds(1500);
  Fixture f(PageEventForm::Message, std::move(description));
  f.backend->load_finished();
  // Hiding sets the timer, firing it asks for the sleep, and page_slept(true) confirms it. The
  // events below must come after these steps to be held.
  f.backend->visibility_changed(false);
  f.backend->fire_timers();
  f.backend->page_slept(true);
  ASSERT_TRUE(f.backend->page_asleep());
  ASSERT_TRUE(f.shell.publish("state_emit", "{\"n\":1}"));
  ASSERT_TRUE(f.shell.publish("state_emit", "{\"n\":2}"));
  f.backend->visibility_changed(true);
  // Both events are heard natively at once, but they share a name, so the later one replaces the
  // earlier for the page: only n = 2 is sent, and only after "wake".
  EXPECT_EQ(f.backend->done, (Texts{"timer 1500", "sleep", "event state_emit {\"n\":1}",
                                    "event state_emit {\"n\":2}", "wake",
                                    "page " + *event_message("state_emit", "{\"n\":2}")}));
}

// No load_finished follows the reloads, so the page stays unloaded and the event in between
// reaches only event_published.
TEST(PageShellRest, ARendererThatEndsUnloadsThePageAndTheRuleAnswers) {
  Fixture f;
  f.backend->load_finished();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.backend->renderer_gone(), RendererVerdict::Reloaded);
  // Until the new document has loaded, nothing is sent to it.
  ASSERT_TRUE(f.shell.publish("state_emit", "{}"));
  // Three ends have been answered with a reload, so this is the fourth, and the notice must carry
  // that count.
  EXPECT_EQ(f.backend->renderer_gone(), RendererVerdict::GaveUp);
  EXPECT_EQ(f.backend->done, (Texts{"reload", "reload", "reload", "event state_emit {}",
                                    "give up " + renderer_failed_notice(4)}));
}

}  // namespace
}  // namespace tovik
