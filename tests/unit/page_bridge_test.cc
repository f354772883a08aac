/*
 * Follows messages between the page and the shell: the page's JSON text is parsed, goes to a shell
 * operation or to the command handler, and an envelope goes back. Outbox hands out replies and
 * gathers the envelopes they send, so a test can compare the full list in order. A reply sends one
 * envelope, and one destroyed unanswered sends an error, so an Outbox has to outlive the replies
 * and bridges that use it. Events go the other way and are dropped until the page has loaded or
 * has sent a message.
 */
#include "core/page/page_bridge.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "core/page/bridge_script.h"
#include "core/page/page_grant.h"
#include "start_line.h"

namespace tovik {
namespace {

// Every envelope a set of replies sent, from any thread.
class Outbox {
 public:
  // The reply's sender points back at this Outbox. The lock is needed because replies may be
  // answered, or destroyed, on other threads.
  std::shared_ptr<BridgeReply> reply() {
    return std::make_shared<BridgeReply>([this](std::string envelope) {
      std::lock_guard lock(mutex_);
      sent_.push_back(std::move(envelope));
    });
  }
  // Returns a copy made under the lock, so the caller can compare it while other threads still
  // send.
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

using Texts = std::vector<std::string>;

TEST(ParseBridgeMessage, ReadsIdKindNameAndArguments) {
  auto full =
      parse_bridge_message(R"({"id":7,"kind":"command","name":"get_status","args":{"a":[1]}})");
  ASSERT_TRUE(full) << full.error().text;
  EXPECT_EQ(full->id, 7u);
  EXPECT_EQ(full->kind, BridgeMessage::Kind::Command);
  EXPECT_EQ(full->name, "get_status");
  EXPECT_EQ(full->args_json, R"({"a":[1]})");

  // Both id and args may be left out. A missing id stays empty instead of becoming 0, and missing
  // arguments become an empty object, so a handler gets valid JSON either way.
  auto bare = parse_bridge_message(R"({"kind":"shell","name":"app.version"})");
  ASSERT_TRUE(bare) << bare.error().text;
  EXPECT_EQ(bare->id, std::nullopt);
  EXPECT_EQ(bare->kind, BridgeMessage::Kind::Shell);
  EXPECT_EQ(bare->args_json, "{}");
}

TEST(ParseBridgeMessage, RefusesWhatTheScriptNeverSends) {
  // An id has to be a whole number that is not negative: -1, 1.5 and the string "2" are all
  // malformed. The last case is well formed but has an unknown kind, so it gets another error kind
  // and a text that names it.
  const std::tuple<std::string, ErrorKind, std::string> cases[] = {
      {"not json", ErrorKind::Malformed, "malformed bridge message"},
      {"", ErrorKind::Malformed, "malformed bridge message"},
      {R"(["command","x"])", ErrorKind::Malformed, "malformed bridge message"},
      {R"({"kind":"command"})", ErrorKind::Malformed, "malformed bridge message"},
      {R"({"name":"x"})", ErrorKind::Malformed, "malformed bridge message"},
      {R"({"kind":1,"name":"x"})", ErrorKind::Malformed, "malformed bridge message"},
      {R"({"kind":"command","name":null})", ErrorKind::Malformed, "malformed bridge message"},
      {R"({"id":-1,"kind":"command","name":"x"})", ErrorKind::Malformed,
       "malformed bridge message"},
      {R"({"id":1.5,"kind":"command","name":"x"})", ErrorKind::Malformed,
       "malformed bridge message"},
      {R"({"id":"2","kind":"command","name":"x"})", ErrorKind::Malformed,
       "malformed bridge message"},
      {R"({"kind":"window","name":"x"})", ErrorKind::Other, "unknown bridge message kind window"},
  };
  for (const auto& [text, kind, error] : cases) {
    auto parsed = parse_bridge_message(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().text, error) << text;
    EXPECT_EQ(parsed.error().kind, kind) << text;
  }
}

TEST(BridgeEnvelopes, CarryTheValueOrTheError) {
  // The value is put into the envelope as JSON, not as a quoted string, whereas an error is plain
  // text and gets escaped.
  EXPECT_EQ(success_envelope(R"({"a":1})"), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(success_envelope("null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(error_envelope("say \"no\""), R"({"error":"say \"no\"","ok":false})");
  // The byte ff is not valid UTF-8. It comes out as ef bf bd, the replacement character U+FFFD, so
  // the envelope stays valid text.
  EXPECT_EQ(error_envelope("bad \xff byte"), "{\"error\":\"bad \xef\xbf\xbd byte\",\"ok\":false}");
}

TEST(BridgeReply, AnswersOnceAndRejectsWhatIsNotJson) {
  Outbox out;
  {
    auto reply = out.reply();
    reply->succeed("[1,2]");
    // The first answer wins; the later ones are ignored without an error to the caller.
    reply->fail("too late");
    reply->succeed("3");
  }
  {
    auto reply = out.reply();
    // Text that is not JSON still uses up the reply: the error goes out in place of the value, and
    // the destruction at the end of the block adds nothing. Three replies therefore give three
    // envelopes.
    reply->succeed("{oops");
  }
  {
    auto reply = out.reply();
    reply->fail("capture already in progress");
  }
  EXPECT_EQ(out.sent(), (Texts{R"({"ok":true,"value":[1,2]})",
                               R"({"error":"the command's reply is not valid JSON","ok":false})",
                               R"({"error":"capture already in progress","ok":false})"}));
}

TEST(BridgeReply, DroppedUnansweredItRejectsThePromise) {
  Outbox out;
  // The returned pointer is a temporary, so the reply is destroyed at the end of this statement
  // and its envelope is there for the next line.
  out.reply();
  EXPECT_EQ(out.sent(), Texts{R"({"error":"the command ended without a reply","ok":false})"});
}

TEST(BridgeReply, ConcurrentAnswersSendExactlyOne) {
  Outbox out;
  for (int round = 0; round < 50; ++round) {
    auto reply = out.reply();
    // Holds both threads until the two have arrived, so that their answers overlap as closely as
    // possible.
    testing::StartLine start(2);
    std::thread a([&] {
      start.arrive_and_wait();
      reply->succeed("1");
    });
    std::thread b([&] {
      start.arrive_and_wait();
      reply->fail("2");
    });
    a.join();
    b.join();
  }
  // Fifty rounds with two answers each make 100 calls, and one envelope per round may come of
  // them.
  EXPECT_EQ(out.sent().size(), 50u);
}

ShellDescription description() {
  ShellDescription d;
  d.product_name = "tovik";
  d.version = "9.8.7";
  d.page.may_call = page_may_call_shell_operation;
  return d;
}

// Three outcomes are told apart by their envelopes: an operation that is carried out, one the page
// may not call, and one that is not available.
TEST(PageBridge, ShellOperationsFollowTheGrant) {
  const std::pair<std::string, std::string> cases[] = {
      {"app.version", R"({"ok":true,"value":"9.8.7"})"},
      {"app.name", R"({"ok":true,"value":"tovik"})"},
      {"event.listen", R"({"ok":true,"value":null})"},
      {"event.unlisten", R"({"ok":true,"value":null})"},
      {"window.hide",
       R"({"error":"the page may not call the shell operation window.hide","ok":false})"},
      {"window.start_dragging",
       R"({"error":"the page may not call the shell operation window.start_dragging","ok":false})"},
      {"app.identifier",
       R"({"error":"the shell operation app.identifier is not available","ok":false})"},
  };
  PageBridge bridge(description());
  for (const auto& [operation, envelope] : cases) {
    Outbox out;
    // True even for the refused operations: the result says that the message could be read, not
    // that it was allowed.
    EXPECT_TRUE(
        bridge.receive(R"({"id":1,"kind":"shell","name":")" + operation + "\"}", out.reply()));
    EXPECT_EQ(out.sent(), Texts{envelope}) << operation;
  }
}

TEST(PageBridge, WithoutAGrantEveryShellOperationIsRefused) {
  ShellDescription d = description();
  // A missing grant function means that nothing is allowed, not that there is no restriction.
  d.page.may_call = nullptr;
  PageBridge bridge(d);
  Outbox out;
  bridge.receive(R"({"kind":"shell","name":"app.version"})", out.reply());
  EXPECT_EQ(
      out.sent(),
      Texts{R"({"error":"the page may not call the shell operation app.version","ok":false})"});
}

TEST(PageBridge, MalformedMessagesAreRefusedAndReported) {
  PageBridge bridge(description());
  Outbox out;
  // Only text that cannot be read as a message gives false; the unknown kind below gives true.
  // Both still answer, so the page's promise does not hang.
  EXPECT_FALSE(bridge.receive("not json", out.reply()));
  EXPECT_TRUE(bridge.receive(R"({"kind":"other","name":"x"})", out.reply()));
  EXPECT_EQ(out.sent(), (Texts{R"({"error":"malformed bridge message","ok":false})",
                               R"({"error":"unknown bridge message kind other","ok":false})"}));
}

// A bridge whose command handler notes each call and answers with its arguments.
TEST(PageBridge, EventsForAPageThatIsNotLoadedAreDroppedNotRefused) {
  PageBridge bridge(description());
  // The result has three forms: a script to run, an empty optional when the page cannot take
  // events yet, and an error for a bad payload. The outer check comes first because a dropped
  // event counts as success.
  auto before = bridge.event_for_page("state_emit", R"({"phase":"idle"})");
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(*before, std::nullopt) << "nothing to run in a page that is still loading";

  bridge.page_loaded();
  auto loaded = bridge.event_for_page("state_emit", R"({"phase":"idle"})");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, *event_script("state_emit", R"({"phase":"idle"})"));

  bridge.page_unloaded();
  EXPECT_EQ(bridge.event_for_page("state_emit", "{}"), std::nullopt) << "a reload drops again";
  // A payload that is not JSON is the caller's fault, loaded or not.
  EXPECT_EQ(bridge.event_for_page("state_emit", "{oops"),
            std::unexpected(std::string("the event payload is not valid JSON")));
}

TEST(PageBridge, AMessageFromThePageMeansItCanTakeEvents) {
  // The page may call the bridge before the load signal comes, and then listens.
  for (const std::string text :
       {R"({"kind":"shell","name":"event.listen","args":{"event":"state_emit"}})",
        R"({"kind":"command","name":"get_status"})", "not json"}) {
    Outbox out;  // first: a command still waiting in the bridge answers into it at the end
    // A new bridge for each text, as one that has already heard from its page would stay ready for
    // the next round.
    PageBridge bridge(description());
    bridge.receive(text, out.reply());
    // Holds even for "not json": whatever the message says, its arrival shows that the page's
    // script is running.
    EXPECT_TRUE(bridge.page_ready()) << text;
    auto script = bridge.event_for_page("state_emit", "{}");
    EXPECT_TRUE(script && *script) << text;
  }
}

// The handler echoes the arguments as the value, so each envelope shows just what the handler was
// given. It captures this, so the object must stay where it was built.
struct Commands {
  // Declared first: replies still waiting in the bridge answer into it when it goes.
  Outbox out;
  Texts calls;
  PageBridge bridge{description()};

  Commands() {
    bridge.set_command_handler(
        [this](const std::string& name, const std::string& args, CommandReply reply) {
          calls.push_back(name + " " + args);
          reply(args);
        });
  }
  // Name and arguments are pasted into the message as they are: the name must need no JSON
  // escaping and the arguments must be valid JSON.
  void send(const std::string& name, const std::string& args = "{}") {
    bridge.receive(R"({"kind":"command","name":")" + name + R"(","args":)" + args + "}",
                   out.reply());
  }
};

TEST(PageBridge, CommandsReachTheHandlerWithTheirArgumentsInTheOrderTheyCame) {
  Commands c;
  c.send("first", R"({"n":1})");
  // The raw string sends a six-character escape. The handler receives the two UTF-8 bytes c3 a9
  // instead, so the arguments are parsed and written out anew, not cut from the message.
  c.send("second", R"({"n":2,"s":"\u00e9"})");
  c.send("third");
  EXPECT_EQ(c.calls,
            (Texts{R"(first {"n":1})", "second {\"n\":2,\"s\":\"\xc3\xa9\"}", "third {}"}));
  EXPECT_EQ(c.out.sent(), (Texts{R"({"ok":true,"value":{"n":1}})",
                                 "{\"ok\":true,\"value\":{\"n\":2,\"s\":\"\xc3\xa9\"}}",
                                 R"({"ok":true,"value":{}})"}));
}

TEST(PageBridge, HandlerFailuresBecomeTheirTexts) {
  PageBridge bridge(description());
  // Setting an empty handler is not the same as setting none. A bridge that was never given one
  // keeps commands waiting; after this call get_status is refused at once, ahead of the answers
  // from the handler set below.
  bridge.set_command_handler({});
  Outbox out;
  bridge.receive(R"({"kind":"command","name":"get_status"})", out.reply());

  std::optional<CommandReply> kept;
  bridge.set_command_handler([&](const std::string& name, const std::string&, CommandReply reply) {
    // The exception does not leave receive(), and its text "x" does not reach the page, which is
    // told only the command's name.
    if (name == "throws") throw std::runtime_error("x");
    if (name == "refuses") return reply(std::unexpected("capture already in progress"));
    // "drops" matches none of these tests, so its reply is destroyed when the handler returns and
    // rejects by itself. Moving the reply out for "keeps" prevents just that, and its answer comes
    // last.
    if (name == "keeps") kept = std::move(reply);
  });
  bridge.receive(R"({"kind":"command","name":"throws"})", out.reply());
  bridge.receive(R"({"kind":"command","name":"refuses"})", out.reply());
  bridge.receive(R"({"kind":"command","name":"drops"})", out.reply());
  bridge.receive(R"({"kind":"command","name":"keeps"})", out.reply());
  // A reply kept by the handler may come later, from another thread.
  std::thread([reply = std::move(*kept)] { reply("\"later\""); }).join();
  EXPECT_EQ(out.sent(), (Texts{R"({"error":"no handler for page commands","ok":false})",
                               R"({"error":"the command throws failed","ok":false})",
                               R"({"error":"capture already in progress","ok":false})",
                               R"({"error":"the command ended without a reply","ok":false})",
                               R"({"ok":true,"value":"later"})"}));
}

}  // namespace
}  // namespace tovik
