// The page's side of the bridge: the script every shell injects at document start
// into the top frame of its page, and the scripts a shell runs to reach it. The
// script defines `window.__TOVIK_IPC__` with invoke, listen and version. Each call
// is posted as JSON text with a number of its own; its answer, an envelope
// {ok, value} or {ok:false, error}, settles the call's promise with exactly what the
// program sent. The answer comes either as the value of the promise the post
// function returns (WebKit's script message handlers), or through
// `window.__TOVIK_IPC_REPLY__(id, envelope)` run as a script, or as a message posted
// to the page (WebView2, whose postMessage returns nothing).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tovik {

/// The script, given the page's function that posts one text to the program, e.g.
/// "window.webkit.messageHandlers.tovik.postMessage"; it is called as
/// `<post_function>(text)`, so a method keeps its object. With a `message_target`
/// (e.g. "window.chrome.webview") the script also listens there for the program's
/// messages: the objects `reply_message` and `event_message` describe.
std::string bridge_script(std::string_view post_function, std::string_view message_target = {});

/// Hands an event to the page's listeners. Both texts reach the page as JSON string
/// literals, so no payload can change what runs. Error: the payload is not JSON.
std::expected<std::string, std::string> event_script(std::string_view event,
                                                     std::string_view json_payload);

/// Settles the page's call `id` with the envelope, for shells whose post function
/// returns no promise.
std::string reply_script(std::uint64_t id, std::string_view envelope);

/// The same as messages, for shells that post JSON to the page instead of running
/// scripts: {"kind":"reply","id":N,"envelope":"<envelope>"}.
std::string reply_message(std::uint64_t id, std::string_view envelope);
/// {"kind":"event","event":"<event>","payload":"<payload>"}. Error: the payload is
/// not JSON.
std::expected<std::string, std::string> event_message(std::string_view event,
                                                      std::string_view json_payload);

}  // namespace tovik
