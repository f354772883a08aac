// The stand-in for the desktop shell's bridge, installed into the page before its
// script runs. It records every call in order and answers from a reply table; a
// reply marked `defer` stays pending until the test settles it.

/** Replies of a healthy program at rest. */
export const defaultReplies = {
  'listen:state_emit': { value: null },
  version: { value: '0.2.1' },
  get_storage_mode: { value: 'wsl' },
  get_status: {
    value: {
      phase: 'idle',
      status_version: 1,
      message: 'Ready',
      last_saved_path: null,
      last_error: null,
    },
  },
  trigger_capture: {
    value: { ok: true, operation_id: 1, saved_path: '/home/dev/screenshots/a.png', error: null },
  },
  toggle_storage_mode: { value: 'windows' },
  hide_app: { value: null },
  drag_window: { value: null },
  test_error: { value: null },
};

// Runs inside the page (serialised by addInitScript): no closures over test code.
export function installStubBridge(replies) {
  const calls = [];
  const pending = new Map();
  const handlers = new Map();

  function reply(kind, name, args) {
    const call = { seq: calls.length + 1, kind, name, args, settled: false };
    calls.push(call);
    const key = kind === 'listen' ? `listen:${name}` : name;
    const answer = replies[key] ?? { value: null };
    const promise = answer.defer
      ? new Promise((resolve, reject) => pending.set(call.seq, { resolve, reject }))
      : answer.error !== undefined
        ? Promise.reject(answer.error)
        : Promise.resolve(answer.value);
    return promise.finally(() => {
      call.settled = true;
    });
  }

  window.__TOVIK_IPC__ = {
    invoke: (command, args) => reply('invoke', command, args),
    listen: (event, handler) =>
      reply('listen', event).then(() => {
        handlers.set(event, handler);
        return () => handlers.delete(event);
      }),
    version: () => reply('version', 'version'),
  };

  window.__stub = {
    calls: () => calls.map(({ seq, kind, name, args, settled }) => ({ seq, kind, name, args, settled })),
    emit(event, payload) {
      const handler = handlers.get(event);
      if (!handler) return false;
      handler(payload);
      return true;
    },
    settle(seq, outcome) {
      const entry = pending.get(seq);
      if (!entry) throw new Error(`call ${seq} is not pending`);
      pending.delete(seq);
      if ('error' in outcome) entry.reject(outcome.error);
      else entry.resolve(outcome.value);
    },
    setReply(key, answer) {
      replies[key] = answer;
    },
  };
}
