// The page served by the shell, and the bridge between it and the program.
#include "core/page/bridge_script.h"
#include "core/page/page_bridge.h"
#include "shell_fixture.h"

namespace tovik::testing {
namespace {

// Loads the page twice and holds each load against what served_ recorded for it: the policy that
// the page reports must be the one sent with that load, and the second nonce must differ from the
// first.
TEST_F(ShellTest, ServesThePageWithItsPolicyAndAFreshNonceEachLoad) {
  // The violation may be reported after the module has run, so this waits before reading it. eval
  // answers in JSON text, which is why the callers compare with a dumped JSON string and not the
  // bare policy.
  auto policy_in_force = [&] {
    EXPECT_TRUE(eventually_true("window.violation !== undefined"));
    return eval("return window.violation.policy;");
  };
  auto ran = run_with([&] {
    EXPECT_EQ(eval("return [window.moduleRan === true, window.inlineRan === undefined];"),
              "[true,true]")
        << "the module script must run and the inline one must be blocked";
    ASSERT_EQ(served_.policies.size(), 1u);
    EXPECT_EQ(policy_in_force(), nlohmann::json(served_.policies[0]).dump());

    // This only begins the reload. Waiting for the second nonce first makes sure that the new page
    // has been served; wait_for_page alone could still be answered by the old one.
    webkit_web_view_reload(shell_->web_view());
    ASSERT_TRUE(pump_until([&] { return served_.nonces.size() == 2; }));
    ASSERT_TRUE(wait_for_page());
    EXPECT_NE(served_.nonces[0], served_.nonces[1]);
    EXPECT_GE(served_.nonces[0].size(), 16u);
    EXPECT_EQ(policy_in_force(), nlohmann::json(served_.policies[1]).dump());
  });
  EXPECT_EQ(ran, 0);
}

TEST_F(ShellTest, PageCommandReachesTheHandlerAndItsReplyReachesThePage) {
  // Arguments and reply are both JSON text, so args can be set into the reply's object as it
  // stands.
  handlers_["echo"] = [](const std::string& args, CommandReply reply) {
    reply("{\"echo\":" + args + "}");
  };
  run_with([&] {
    // Both sides are parsed, so key order and spacing do not count. The false turns exceptions
    // off: an answer that is not JSON fails the comparison instead of throwing out of the loop.
    EXPECT_EQ(nlohmann::json::parse(
                  eval("return await window.__TOVIK_IPC__.invoke('echo', {a: 1, s: 'x'});"),
                  nullptr, false),
              nlohmann::json::parse(R"({"echo":{"a":1,"s":"x"}})"));
  });
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_.back().name, "echo");
  EXPECT_EQ(calls_.back().args, R"({"a":1,"s":"x"})");
}

TEST_F(ShellTest, RepliesMayComeLaterFromAnotherThread) {
  handlers_["slow"] = [&](const std::string&, CommandReply reply) {
    // The handler returns before the reply is made, so the thread takes its own copy of reply and
    // is kept in threads_.
    threads_.emplace_back([reply] {
      std::this_thread::sleep_for(200ms);
      reply("\"slow\"");
    });
  };
  handlers_["fast"] = [](const std::string&, CommandReply reply) { reply("\"fast\""); };
  run_with([&] {
    // slow is sent first yet must finish last: a command still waiting for its reply holds up no
    // later one, and each reply settles its own call's promise.
    EXPECT_EQ(eval(R"(
      const order = [];
      const slow = window.__TOVIK_IPC__.invoke('slow').then((v) => order.push(v));
      const fast = window.__TOVIK_IPC__.invoke('fast').then((v) => order.push(v));
      await Promise.all([slow, fast]);
      return order;)"),
              R"(["fast","slow"])");
  });
}

TEST_F(ShellTest, FailedCommandsRejectThePromiseWithTheirText) {
  handlers_["refused"] = [](const std::string&, CommandReply reply) {
    reply(std::unexpected("capture already running"));
  };
  // Returns without calling reply; the page's promise must still settle, as a rejection.
  handlers_["dropped"] = [](const std::string&, CommandReply) {};
  handlers_["throws"] = [](const std::string&, CommandReply) { throw std::runtime_error("x"); };
  handlers_["bad_json"] = [](const std::string&, CommandReply reply) { reply("{oops"); };
  const std::pair<const char*, const char*> cases[] = {
      {"refused", "capture already running"},
      {"dropped", "the command ended without a reply"},
      {"throws", "the command throws failed"},
      {"bad_json", "the command's reply is not valid JSON"},
  };
  run_with([&] {
    // The rejection value is the bare text, not an Error object, and eval gives it back as a JSON
    // string, hence the added quotes. A promise that resolves by mistake returns 'resolved' and
    // shows as a mismatch.
    for (const auto& [name, error] : cases) {
      SCOPED_TRACE(name);
      EXPECT_EQ(eval(std::string("try { await window.__TOVIK_IPC__.invoke('") + name +
                     "'); return 'resolved'; } catch (e) { return e; }"),
                "\"" + std::string(error) + "\"");
    }
  });
}

TEST_F(ShellTest, ShellOperationsFollowThePageGrant) {
  const std::pair<const char*, const char*> cases[] = {
      {"app.version", R"({"ok":true,"value":"9.8.7"})"},
      {"app.name", R"({"ok":true,"value":"tovik"})"},
      {"window.start_dragging",
       R"({"error":"the page may not call the shell operation window.start_dragging","ok":false})"},
      {"window.hide",
       R"({"error":"the page may not call the shell operation window.hide","ok":false})"},
      {"app.identifier",
       R"({"error":"the shell operation app.identifier is not available","ok":false})"},
  };
  run_with([&] {
    // version() unwraps the envelope and gives the bare value. The loop below posts to the message
    // handler directly, so that the whole envelope can be compared.
    EXPECT_EQ(eval("return await window.__TOVIK_IPC__.version();"), "\"9.8.7\"");
    for (const auto& [operation, envelope] : cases) {
      SCOPED_TRACE(operation);
      auto answer = eval(std::string("return JSON.parse(await window.webkit.messageHandlers.tovik."
                                     "postMessage(JSON.stringify({kind: 'shell', name: '") +
                         operation + "', args: {}})));");
      EXPECT_EQ(nlohmann::json::parse(answer, nullptr, false), nlohmann::json::parse(envelope))
          << answer;
    }
    EXPECT_EQ(eval("return JSON.parse(await window.webkit.messageHandlers.tovik.postMessage("
                   "'not json')).error;"),
              "\"malformed bridge message\"");
  });
}

TEST_F(ShellTest, PublishReachesListenersFromAnyThreadUnaltered) {
  // Holds what could break out of a script if the payload were pasted in as it is: a closing
  // script tag, both kinds of quote and the escape for the line separator U+2028. The raw string
  // keeps the backslashes for the JSON parser.
  const std::string tricky = R"({"message":"</script><script>window.hacked=1</script>\u2028'\""})";
  run_with([&] {
    ASSERT_TRUE(shell_->publish("state_emit", R"({"phase":"idle","n":1})").has_value());
    // The get() below blocks the loop's own thread, so publish on the worker has to return without
    // the loop's help; delivery can follow later.
    auto from_worker = std::async(std::launch::async, [&] {
      return shell_->publish("state_emit", R"({"phase":"saving","n":2})");
    });
    ASSERT_TRUE(from_worker.get().has_value());
    // An event without a listener is no error, and it must not reach the state_emit listener: four
    // events are sent, and window.got ends with three.
    ASSERT_TRUE(shell_->publish("nobody_listens", "{}").has_value());
    ASSERT_TRUE(shell_->publish("state_emit", tricky).has_value());
    ASSERT_TRUE(eventually_true("window.got.length === 3"));
    // Events from different threads may arrive in either order.
    auto got = nlohmann::json::parse(eval("return window.got;"), nullptr, false);
    for (const char* sent :
         {R"({"phase":"idle","n":1})", R"({"phase":"saving","n":2})", tricky.c_str()}) {
      EXPECT_NE(std::find(got.begin(), got.end(), nlohmann::json::parse(sent)), got.end())
          << sent << " missing from " << got.dump();
    }
    EXPECT_EQ(eval("return window.hacked === undefined;"), "true");

    auto invalid = shell_->publish("state_emit", "{not json");
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error(), "the event payload is not valid JSON");
  });
}

TEST_F(ShellTest, PublishBeforeThePageHasLoadedIsHandedOverAndDropped) {
  ASSERT_FALSE(shell_->page_ready());
  // Success here says only that the event was taken, not that a listener got it. Bad JSON is
  // refused even this early.
  auto early = shell_->publish("state_emit", R"({"early":true})");
  EXPECT_TRUE(early.has_value()) << early.error();
  EXPECT_EQ(shell_->publish("state_emit", "{not json").error(),
            "the event payload is not valid JSON");
  run_with([&] {
    ASSERT_TRUE(shell_->publish("state_emit", R"({"late":true})").has_value());
    // Had the early event been kept for the loaded page, it would be in window.got as well.
    ASSERT_TRUE(eventually_true("window.got.length === 1"));
    EXPECT_EQ(eval("return window.got;"), R"([{"late":true}])");
  });
}

// The page is served from the loop and sends its first command as soon as it has
// loaded: the setup hook, the loop's first work, has run by then.
TEST_F(ShellTest, TheSetupHookRunsBeforeThePagesFirstCommand) {
  setup_finished_ = false;
  // Starts as true so that a hook that does not run fails the check at the end.
  bool page_ready_in_setup = true;
  auto ran = shell_->run([&]() -> std::expected<void, std::string> {
    page_ready_in_setup = shell_->page_ready();
    EXPECT_TRUE(calls_.empty());
    setup_finished_ = true;
    // The wait is posted, not done in the hook: there it would hold the hook open until the
    // command came, the very order this test rules out.
    shell_->post([&] {
      pump_until([&] { return !calls_.empty(); });
      EXPECT_TRUE(eventually_true("window.early === null"));
      shell_->quit(0);
    });
    return {};
  });
  EXPECT_EQ(ran, 0);
  EXPECT_FALSE(page_ready_in_setup);
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_.front().name, "early");
  EXPECT_TRUE(calls_.front().after_setup);
}

TEST_F(ShellTest, ThePageCannotNavigateAwayOrOpenWindows) {
  run_with([&] {
    EXPECT_EQ(eval("return window.open('tovik://localhost/other') === null;"), "true");
    // Setting the address only asks for a navigation, so eval still returns true. The half second
    // gives a navigation time to show before the address is read.
    ASSERT_EQ(eval("window.location.href = 'http://example.invalid/'; return true;"), "true");
    pump_for(500ms);
    EXPECT_STREQ(webkit_web_view_get_uri(shell_->web_view()), "tovik://localhost/");
    EXPECT_EQ(eval("return window.moduleRan;"), "true");
  });
}

// A shell whose post function returns nothing (WebView2's) delivers each reply by
// running reply_script; the page's script matches it to its call by number. Run
// here with a window object of its own, so the page's real bridge stays as it is.
TEST_F(ShellTest, TheBridgeScriptAlsoTakesRepliesDeliveredAsScripts) {
  // The constant named window hides the real one inside the evaluated function. Calls are numbered
  // from 1: get_status is 1, version 2, listen 3. Replies come as 2, 1, 1, 3, so they must be
  // matched by number and the second answer to 1 ignored. All of them stand before the first
  // await, as nothing else would settle these promises.
  const std::string body =
      "const window = { fakeChannel: { sent: [], post(text) { this.sent.push(JSON.parse(text)); } "
      "} };\n" +
      bridge_script("window.fakeChannel.post") +
      "const ipc = window.__TOVIK_IPC__;\n"
      "const got = [];\n"
      "const first = ipc.invoke('get_status', {x: 1}).then((v) => 'resolved ' + v,\n"
      "                                                     (e) => 'rejected ' + e);\n"
      "const second = ipc.version();\n"
      "const listening = ipc.listen('state_emit', (value) => got.push(value));\n" +
      reply_script(2, success_envelope("\"1.0\"")) + reply_script(1, error_envelope("refused")) +
      reply_script(1, success_envelope("\"too late\"")) +
      reply_script(3, success_envelope("null")) + "await listening;\n" +
      *event_script("state_emit", R"({"phase":"idle"})") +
      "return [window.fakeChannel.sent, await first, await second, got];";
  run_with([&] {
    EXPECT_EQ(nlohmann::json::parse(eval(body), nullptr, false), nlohmann::json::parse(R"([
                [{"id":1,"kind":"command","name":"get_status","args":{"x":1}},
                 {"id":2,"kind":"shell","name":"app.version","args":{}},
                 {"id":3,"kind":"shell","name":"event.listen","args":{"event":"state_emit"}}],
                "rejected refused", "1.0", [{"phase":"idle"}]])"))
        << eval(body);
  });
}

// WebView2's shell posts replies and events to the page as message objects, which
// the script hears on the channel it was given.
TEST_F(ShellTest, TheBridgeScriptAlsoTakesRepliesAndEventsPostedAsMessages) {
  // deliver keeps the listener that the script registers, and post calls it by hand with an object
  // in data, like a message event. Dumping a message through nlohmann::json quotes it as a script
  // string, which post parses back. The plain string and the reply to the unknown call 9 must be
  // passed over: an exception from the listener would end the whole body.
  const std::string body =
      "const heard = [];\n"
      "const window = { channel: { sent: [], post(text) { this.sent.push(JSON.parse(text)); },\n"
      "  addEventListener(type, f) { heard.push(type); this.deliver = f; } } };\n" +
      bridge_script("window.channel.post", "window.channel") +
      "const ipc = window.__TOVIK_IPC__;\n"
      "const got = [];\n"
      "const first = ipc.invoke('get_status').then((v) => 'resolved ' + JSON.stringify(v),\n"
      "                                               (e) => 'rejected ' + e);\n"
      "const second = ipc.invoke('hide_app').then((v) => 'resolved ' + v, (e) => 'rejected ' + "
      "e);\n"
      "const listening = ipc.listen('state_emit', (value) => got.push(value));\n"
      "const post = (text) => window.channel.deliver({ data: JSON.parse(text) });\n"
      "post(" +
      nlohmann::json(reply_message(2, error_envelope("refused"))).dump() +
      ");\n"
      "post(" +
      nlohmann::json(reply_message(1, success_envelope("{\"phase\":\"idle\"}"))).dump() +
      ");\n"
      "post(" +
      nlohmann::json(reply_message(3, success_envelope("null"))).dump() +
      ");\n"
      "window.channel.deliver({ data: 'not an object' });\n"
      "window.channel.deliver({ data: { kind: 'reply', id: 9, envelope: {} } });\n"
      "await listening;\n"
      "post(" +
      nlohmann::json(*event_message("state_emit", R"({"phase":"saving"})")).dump() +
      ");\n"
      "return [heard, window.channel.sent.map((m) => m.name), await first, await second, got];";
  run_with([&] {
    // The first list shows a single registration, for message events. The replies came as 2, 1, 3,
    // yet each call gets its own outcome.
    EXPECT_EQ(nlohmann::json::parse(eval(body), nullptr, false), nlohmann::json::parse(R"([
                ["message"], ["get_status", "hide_app", "event.listen"],
                "resolved {\"phase\":\"idle\"}", "rejected refused", [{"phase":"saving"}]])"))
        << eval(body);
  });
}

}  // namespace
}  // namespace tovik::testing
