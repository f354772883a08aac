/*
 * Checks the text that carries messages between the program and its page, in both forms: scripts
 * that call a page function, and JSON messages that the page listens for. In either form the
 * payload or envelope travels as a string inside the outer text, so most expectations here are
 * about two layers of quoting. Events with a payload that is not JSON must be refused.
 */
#include "core/page/bridge_script.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovik {
namespace {

// The post function is called inside an arrow function, not stored by itself, because a JavaScript
// method taken off its object loses its receiver.
TEST(BridgeScript, CallsThePostFunctionGivenAsAMethodCall) {
  const std::string script = bridge_script("window.chrome.webview.postMessage");
  EXPECT_NE(script.find("const post = (text) => window.chrome.webview.postMessage(text);"),
            std::string::npos);
  EXPECT_EQ(script.find("@POST@"), std::string::npos);
  EXPECT_EQ(script, bridge_script("window.chrome.webview.postMessage")) << "no state inside";
  EXPECT_EQ(script.find("addEventListener"), std::string::npos) << "replies come as scripts";
}

TEST(BridgeScript, ListensForMessagesOnTheTargetGiven) {
  const std::string script =
      bridge_script("window.chrome.webview.postMessage", "window.chrome.webview");
  EXPECT_NE(script.find("window.chrome.webview.addEventListener('message', "), std::string::npos);
  EXPECT_EQ(script.find("@TARGET@"), std::string::npos);
  EXPECT_EQ(script.find("@LISTEN@"), std::string::npos);
}

TEST(EventScript, PassesEventAndPayloadAsStringLiterals) {
  // A payload that would break out of a naive splice, and separators that older
  // engines refuse inside literals.
  const std::string payload = "{\"message\":\"</script>\\\"); alert(1); (\\\"\xe2\x80\xa8\"}";
  auto script = event_script("state_emit", payload);
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(*script,
            "window.__TOVIK_IPC_EMIT__(\"state_emit\", "
            "\"{\\\"message\\\":\\\"</script>\\\\\\\"); alert(1); (\\\\\\\"\\u2028\\\"}\");");

  // The event name is quoted by the same rules, and a bare number is a valid payload that still
  // arrives as the string "1".
  auto odd_name = event_script("a\"b", "1");
  ASSERT_TRUE(odd_name);
  EXPECT_EQ(*odd_name, "window.__TOVIK_IPC_EMIT__(\"a\\\"b\", \"1\");");
}

// The cases are malformed text, empty text, and a valid object with something after it, so parsing
// just a valid beginning is not enough.
TEST(EventScript, RefusesAPayloadThatIsNotJson) {
  for (const char* payload : {"{not json", "", "{\"a\":1} x"}) {
    auto script = event_script("state_emit", payload);
    ASSERT_FALSE(script) << payload;
    EXPECT_EQ(script.error(), "the event payload is not valid JSON");
  }
}

TEST(ReplyScript, SettlesTheNumberedCallWithTheEnvelope) {
  EXPECT_EQ(
      reply_script(12, "{\"ok\":true,\"value\":\"caf\xc3\xa9\"}"),
      "window.__TOVIK_IPC_REPLY__(12, \"{\\\"ok\\\":true,\\\"value\\\":\\\"caf\\u00e9\\\"}\");");
}

TEST(ReplyMessage, CarriesTheEnvelopeAsText) {
  const auto message = nlohmann::json::parse(reply_message(7, "{\"ok\":false,\"error\":\"x\"}"));
  EXPECT_EQ(message, nlohmann::json::parse(
                         R"({"kind":"reply","id":7,"envelope":"{\"ok\":false,\"error\":\"x\"}"})"));
}

TEST(EventMessage, CarriesThePayloadAsTextAndRefusesOneThatIsNotJson) {
  auto message = event_message("state_emit", R"({"phase":"idle","message":"caf\u00e9"})");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(nlohmann::json::parse(*message),
            nlohmann::json::parse(R"({"kind":"event","event":"state_emit",
                                     "payload":"{\"phase\":\"idle\",\"message\":\"caf\\u00e9\"}"})"));
  auto broken = event_message("state_emit", "{not json");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "the event payload is not valid JSON");
}

}  // namespace
}  // namespace tovik
