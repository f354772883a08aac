// Every message the page sends through the bridge is parsed here, and a page can be
// made to send any text. Any bytes must give a message whose arguments are one JSON
// value, or one of the two refusals; the envelopes built from any text are JSON.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/page/page_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tovik::parse_bridge_message(text);
  if (!parsed) {
    // Only a message that is none is malformed; a well-formed one with a kind the
    // bridge does not know is refused by its name.
    const bool malformed = parsed.error().text == "malformed bridge message";
    const bool unknown = parsed.error().text.starts_with("unknown bridge message kind ");
    if (!malformed && !unknown) std::abort();
    if ((parsed.error().kind == tovik::ErrorKind::Malformed) != malformed) std::abort();
  } else {
    const auto args = nlohmann::json::parse(parsed->args_json, nullptr, false);
    if (args.is_discarded()) std::abort();
    // The arguments the handler gets are the page's, read back the same.
    const auto again = tovik::parse_bridge_message(nlohmann::json{
        {"kind", parsed->kind == tovik::BridgeMessage::Kind::Shell ? "shell" : "command"},
        {"name", parsed->name},
        {"args", args}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!again || again->args_json != parsed->args_json) std::abort();
  }
  // A refusal's text goes back to the page: whatever it holds, the envelope is JSON.
  const auto envelope = nlohmann::json::parse(tovik::error_envelope(text), nullptr, false);
  if (!envelope.is_object() || envelope["ok"] != false || !envelope["error"].is_string()) {
    std::abort();
  }
  return 0;
}
