#include "page/bridge_script.h"

#include <nlohmann/json.hpp>

namespace tovik {
namespace {

// Everything but the post function; "@POST@" stands for it.
constexpr std::string_view kScript = R"js((() => {
  'use strict';
  if (window.__TOVIK_IPC__) return;
  const post = (text) => @POST@(text);

  const calls = new Map();
  let nextCall = 1;

  const settle = (id, text) => {
    const call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    let answer;
    try {
      answer = JSON.parse(text);
    } catch (error) {
      call.reject('malformed bridge reply');
      return;
    }
    if (answer.ok) {
      call.resolve(answer.value);
    } else {
      call.reject(answer.error);
    }
  };

  const fail = (id, error) => {
    const call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    call.reject(error);
  };

  const send = (kind, name, args) => new Promise((resolve, reject) => {
    const id = nextCall++;
    calls.set(id, { resolve, reject });
    let sent;
    try {
      sent = post(JSON.stringify({ id, kind, name, args: args === undefined ? {} : args }));
    } catch (error) {
      fail(id, error);
      return;
    }
    if (sent && typeof sent.then === 'function') {
      sent.then((text) => settle(id, text), (error) => fail(id, error));
    }
  });

  const listeners = new Map();
  let nextListener = 1;

  const listen = (event, handler) => {
    if (typeof handler !== 'function') {
      return Promise.reject('listen needs a handler function');
    }
    return send('shell', 'event.listen', { event: String(event) }).then(() => {
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return () => {
        const handlers = listeners.get(event);
        if (handlers) handlers.delete(id);
      };
    });
  };

  const emit = (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers) return 0;
    const value = JSON.parse(payload);
    for (const handler of [...handlers.values()]) {
      try {
        handler(value);
      } catch (error) {
        console.error('tovik: listener for', event, 'failed:', error);
      }
    }
    return handlers.size;
  };

  const fixed = (object, name, value) => Object.defineProperty(object, name, {
    value, writable: false, enumerable: false, configurable: false,
  });
  @LISTEN@
  fixed(window, '__TOVIK_IPC_EMIT__', emit);
  fixed(window, '__TOVIK_IPC_REPLY__', settle);
  fixed(window, '__TOVIK_IPC__', Object.freeze({
    invoke: (cmd, args) => send('command', String(cmd), args),
    listen,
    version: () => send('shell', 'app.version', {}),
  }));
})();
)js";

// A JSON string is a JavaScript string literal; escaping everything outside ASCII
// also covers U+2028 and U+2029, which older engines refuse in literals.
std::string literal(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The program's messages, when they come as posted objects rather than scripts;
// "@TARGET@" stands for the object that dispatches them.
constexpr std::string_view kListen = R"js(@TARGET@.addEventListener('message', (message) => {
    const data = message.data;
    if (!data || typeof data !== 'object') return;
    if (data.kind === 'reply' && typeof data.envelope === 'string') {
      settle(data.id, data.envelope);
    } else if (data.kind === 'event' && typeof data.payload === 'string') {
      emit(String(data.event), data.payload);
    }
  });)js";

void replace_once(std::string& text, std::string_view placeholder, std::string_view value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view post_function, std::string_view message_target) {
  std::string script(kScript);
  replace_once(script, "@POST@", post_function);
  std::string listen;
  if (!message_target.empty()) {
    listen = kListen;
    replace_once(listen, "@TARGET@", message_target);
  }
  replace_once(script, "@LISTEN@", listen);
  return script;
}

std::expected<std::string, std::string> event_script(std::string_view event,
                                                     std::string_view json_payload) {
  if (!nlohmann::json::accept(json_payload)) {
    return std::unexpected("the event payload is not valid JSON");
  }
  return "window.__TOVIK_IPC_EMIT__(" + literal(event) + ", " + literal(json_payload) + ");";
}

std::string reply_script(std::uint64_t id, std::string_view envelope) {
  return "window.__TOVIK_IPC_REPLY__(" + std::to_string(id) + ", " + literal(envelope) + ");";
}

std::string reply_message(std::uint64_t id, std::string_view envelope) {
  return nlohmann::json{{"kind", "reply"}, {"id", id}, {"envelope", std::string(envelope)}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<std::string, std::string> event_message(std::string_view event,
                                                      std::string_view json_payload) {
  if (!nlohmann::json::accept(json_payload)) {
    return std::unexpected("the event payload is not valid JSON");
  }
  return nlohmann::json{
      {"kind", "event"}, {"event", std::string(event)}, {"payload", std::string(json_payload)}}
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tovik
