// Runs in the page before any page script (an init script): stands in for the
// desktop shell's injected object. The test hands in a script through
// window.__FAKE_SHELL_SCRIPT__ set just before this file:
//   answers: { command: spec }   spec = { value } | { error } | { pending: true }
//                                 | { sequence: [spec, ...] } (the last one repeats)
//   dialogs: { open: [path...], save: [path...], directory: [answer...] } answered in
//            order, then null; an open dialog in directory mode takes `directory`,
//            whose answers may also be { error } or { pending: true }
//   reveal:  { error: "text" } makes showing an item in the file manager fail
//   window:  { maximized: false, fail: { minimize: "text" } }
// and reads back window.__fakeShell: calls, emitted, windowCalls, dialogCalls,
// revealCalls, push(), answer(), revealAnswer().
(() => {
  'use strict';
  const script = window.__FAKE_SHELL_SCRIPT__ || {};
  const answers = { ...(script.answers || {}) };
  const positions = {};
  const dialogScript = script.dialogs || {};
  const dialogs = { open: [...(dialogScript.open || [])], save: [...(dialogScript.save || [])],
    directory: [...(dialogScript.directory || [])] };
  let revealScript = script.reveal || {};
  const windowScript = { maximized: false, fail: {}, ...(script.window || {}) };
  const handlers = new Map();
  const calls = [];
  const emitted = [];
  const windowCalls = [];
  const dialogCalls = [];
  const revealCalls = [];

  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  const settle = (spec) => {
    if (!spec) return null;
    if (spec.pending) return new Promise(() => {});
    if ('error' in spec) return Promise.reject(spec.error);
    return Promise.resolve(copy(spec.value));
  };

  const invoke = (command, args) => {
    calls.push({ command, args: copy(args === undefined ? {} : args) });
    let spec = answers[command];
    if (spec && Array.isArray(spec.sequence)) {
      const at = positions[command] || 0;
      positions[command] = at + 1;
      spec = spec.sequence[Math.min(at, spec.sequence.length - 1)];
    }
    // What the real bridge answers for a command no handler takes.
    if (!spec) return Promise.reject('Command ' + command + ' not found');
    return settle(spec);
  };

  const listen = (event, handler) => {
    if (!handlers.has(event)) handlers.set(event, new Set());
    const entry = (e) => handler(e);
    handlers.get(event).add(entry);
    return Promise.resolve(() => handlers.get(event).delete(entry));
  };

  const push = (event, payload) => {
    for (const handler of Array.from(handlers.get(event) || [])) handler({ event, payload: copy(payload) });
    return (handlers.get(event) || new Set()).size;
  };

  const emitTo = (target, event, payload) => {
    emitted.push({ target, event, payload: copy(payload) });
    return Promise.resolve(null);
  };

  const windowOp = (name, effect) => () => {
    windowCalls.push(name);
    if (windowScript.fail[name]) return Promise.reject(windowScript.fail[name]);
    return Promise.resolve(effect ? effect() : null);
  };
  const currentWindow = Object.freeze({
    label: 'main',
    minimize: windowOp('minimize'),
    toggleMaximize: windowOp('toggleMaximize', () => { windowScript.maximized = !windowScript.maximized; return null; }),
    close: windowOp('close'),
    isMaximized: windowOp('isMaximized', () => windowScript.maximized),
    startDragging: windowOp('startDragging'),
  });

  const dialog = (kind) => (options) => {
    const queue = kind === 'open' && options && options.directory === true ? 'directory' : kind;
    dialogCalls.push({ kind: queue, options: copy(options) });
    const next = dialogs[queue].length ? dialogs[queue].shift() : null;
    if (next && typeof next === 'object' && !Array.isArray(next)) return settle(next);
    return Promise.resolve(copy(next));
  };

  const revealItemInDir = (path) => {
    revealCalls.push(path);
    return 'error' in revealScript ? Promise.reject(revealScript.error) : Promise.resolve(null);
  };

  Object.defineProperty(window, '__KOVA_SHELL__', {
    value: Object.freeze({
      invoke, listen, emit: (event, payload) => emitTo('main', event, payload), emitTo,
      currentWindow, getCurrentWindow: () => currentWindow,
      dialog: Object.freeze({ open: dialog('open'), save: dialog('save') }),
      opener: Object.freeze({ revealItemInDir }),
    }),
    writable: false, configurable: false, enumerable: false,
  });
  window.__fakeShell = {
    calls, emitted, windowCalls, dialogCalls, revealCalls, push,
    listeners: (event) => (handlers.get(event) || new Set()).size,
    answer: (command, spec) => { answers[command] = spec; delete positions[command]; },
    revealAnswer: (spec) => { revealScript = spec || {}; },
    callsOf: (command) => calls.filter((c) => c.command === command),
  };
})();
