// The page's only way to reach the program. The desktop shell defines
// `window.__TOVIK_IPC__` before any page script runs; every call goes through it.

function shellBridge() {
  const bridge = globalThis.__TOVIK_IPC__;
  if (!bridge) {
    throw new Error('the tovik shell bridge is not available');
  }
  return bridge;
}

/** Invokes a program command; resolves with its reply, rejects with its error text. */
export function invoke(command) {
  // The commands read no arguments; the shell expects an object all the same.
  return Promise.resolve().then(() => shellBridge().invoke(command, {}));
}

/** Subscribes to a program event; resolves once the subscription is in place. */
export function listen(event, handler) {
  return Promise.resolve().then(() => shellBridge().listen(event, handler));
}

/** Asks the shell for the application version. */
export function appVersion() {
  return Promise.resolve().then(() => shellBridge().version());
}
