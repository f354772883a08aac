// The stand-in runtime's engine mode: when TOVIK_STANDIN_ENGINE names a relay
// ("127.0.0.1:PORT", tests/win32/standin/engine_relay.mjs), the page runs in a real
// Chromium there. One JSON object per line each way over a loopback socket; what the
// relay sends is handled on the runtime's thread, from its message loop.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace standin {

using Json = nlohmann::json;

/// Whether TOVIK_STANDIN_ENGINE is set: the runtime then uses the relay.
bool engine_mode();

/// Connects once; false when the relay cannot be reached. Every message that arrives
/// later goes to `on_message` on the runtime's thread; the end of the connection
/// comes as {"ev":"closed"}.
bool engine_connect(std::function<void(const Json&)> on_message);

/// Sends one call to the relay; any thread. Nothing when not connected.
void engine_send(const Json& message);

std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);

}  // namespace standin
