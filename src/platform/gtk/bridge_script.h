// The script the shell injects at document start into the top frame of its page.
// It is the page's side of the bridge: `window.__TOVIK_IPC__` with invoke, listen
// and version. Messages travel as JSON text over the `tovik` script message handler;
// every reply is an envelope {ok, value} or {ok:false, error} so that the promise is
// resolved or rejected with exactly what the program sent.
#pragma once

namespace tovik::gtk {

inline constexpr char kBridgeHandlerName[] = "tovik";
/// The function of the injected script that `publish` calls with (event, payload).
inline constexpr char kBridgeEmitFunction[] = "__TOVIK_IPC_EMIT__";

inline constexpr char kBridgeScript[] = R"js((() => {
  'use strict';
  if (window.__TOVIK_IPC__) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.tovik;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);

  const send = (kind, name, args) =>
    post(JSON.stringify({ kind, name, args: args === undefined ? {} : args })).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });

  const listeners = new Map();
  let nextId = 1;

  const listen = (event, handler) => {
    if (typeof handler !== 'function') {
      return Promise.reject('listen needs a handler function');
    }
    return send('shell', 'event.listen', { event: String(event) }).then(() => {
      const id = nextId++;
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
  fixed(window, '__TOVIK_IPC_EMIT__', emit);
  fixed(window, '__TOVIK_IPC__', Object.freeze({
    invoke: (cmd, args) => send('command', String(cmd), args),
    listen,
    version: () => send('shell', 'app.version', {}),
  }));
})();
)js";

}  // namespace tovik::gtk
