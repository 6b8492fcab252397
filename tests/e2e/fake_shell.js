// Runs in the page before any page script (an init script): stands in for the
// desktop shell's injected object. The test hands in a script through
// window.__FAKE_SHELL_SCRIPT__ set just before this file:
//   answers: { command: spec }   spec = { value } | { error } | { pending: true }
//                                 | { held: true } (settled later by release())
//                                 | { sequence: [spec, ...] } (the last one repeats)
//                                 | { route: "request.action", routes: { value: spec } }
//                                   (the answer picked by an argument's value, which
//                                   may route again; a sequence counts per value)
//   clipboard: { refuse: "text" } | { absent: true } | {}: navigator.clipboard as a
//            fake that records writes, refuses them, or is missing (the default:
//            the test origin is no secure context, so the browser offers none)
//   dialogs: { open: [path...], save: [path...], directory: [answer...] } answered in
//            order, then null; an open dialog in directory mode takes `directory`,
//            whose answers may also be { error } or { pending: true }
//   reveal:  { error: "text" } makes showing an item in the file manager fail
//   window:  { maximized: false, fail: { minimize: "text" } }
//   link:    { state: "open" } offers the bridge's link to the desktop in this state;
//            setLink(state, message) changes it and tells the page, as the bridge does
// and reads back window.__fakeShell: calls, emitted, windowCalls, dialogCalls,
// revealCalls, fileWrites, push(), answer(), revealAnswer(), release(command, spec)
// (settles the oldest held call), setLink(), clipboard { writes, refuse, absent }.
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

  const held = {};
  const settle = (spec, command) => {
    if (!spec) return null;
    if (spec.pending) return new Promise(() => {});
    if (spec.held) return new Promise((resolve) => (held[command] = held[command] || []).push(resolve));
    if ('error' in spec) return Promise.reject(spec.error);
    return Promise.resolve(copy(spec.value));
  };

  const invoke = (command, args) => {
    calls.push({ command, args: copy(args === undefined ? {} : args) });
    let spec = answers[command];
    let position = command;
    // A route's answer may route again by another argument.
    while (spec && spec.route) {
      const key = spec.route.split('.').reduce((v, part) => (v && typeof v === 'object' ? v[part] : undefined), args);
      position = position + '\u0000' + String(key);
      spec = spec.routes[key];
    }
    if (spec && Array.isArray(spec.sequence)) {
      const at = positions[position] || 0;
      positions[position] = at + 1;
      spec = spec.sequence[Math.min(at, spec.sequence.length - 1)];
    }
    // What the real bridge answers for a command no handler takes.
    if (!spec) return Promise.reject('Command ' + command + ' not found');
    return settle(spec, command);
  };

  const release = (command, spec) => {
    const waiting = held[command] || [];
    if (!waiting.length) return false;
    waiting.shift()(settle(spec, command));
    return true;
  };

  const clipboard = script.clipboard ? { writes: [], refuse: null, absent: false, ...script.clipboard } : null;
  if (clipboard) {
    const fake = Object.freeze({
      writeText: (value) => {
        if (clipboard.refuse !== null) return Promise.reject(new Error(clipboard.refuse));
        clipboard.writes.push(String(value));
        return Promise.resolve();
      },
    });
    Object.defineProperty(Navigator.prototype, 'clipboard', {
      configurable: true, get: () => (clipboard.absent ? undefined : fake),
    });
  }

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

  // Text files written to paths the save dialog returned.
  const fileWrites = [];
  const writeTextFile = (path, text) => {
    fileWrites.push({ path, text });
    return Promise.resolve(null);
  };

  let link = script.link ? { state: 'open', message: '', ...script.link } : null;
  const setLink = (state, message = '') => {
    link = { state, message };
    window.dispatchEvent(new CustomEvent('kova:link', { detail: { ...link } }));
  };

  Object.defineProperty(window, '__KOVA_SHELL__', {
    value: Object.freeze({
      invoke, listen, emit: (event, payload) => emitTo('main', event, payload), emitTo,
      currentWindow, getCurrentWindow: () => currentWindow,
      dialog: Object.freeze({ open: dialog('open'), save: dialog('save') }),
      opener: Object.freeze({ revealItemInDir }),
      fs: Object.freeze({ writeTextFile }),
      ...(link ? { link: () => ({ ...link }) } : {}),
    }),
    writable: false, configurable: false, enumerable: false,
  });
  window.__fakeShell = {
    calls, emitted, windowCalls, dialogCalls, revealCalls, fileWrites, push,
    listeners: (event) => (handlers.get(event) || new Set()).size,
    answer: (command, spec) => {
      answers[command] = spec;
      for (const key of Object.keys(positions)) if (key === command || key.startsWith(command + '\u0000')) delete positions[key];
    },
    revealAnswer: (spec) => { revealScript = spec || {}; },
    release, clipboard, setLink,
    callsOf: (command) => calls.filter((c) => c.command === command),
  };
})();
