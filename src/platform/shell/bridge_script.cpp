#include "platform/shell/bridge_script.h"

namespace kova::platform::shell {
namespace {

// Runs before any page script. Everything the page may call is on one frozen
// object. It picks its transport: inside the desktop's web view, the web view's own
// message channel (the host knows which document posted a message); in a browser,
// the loopback host, where the token stays in this page and every call, the event
// stream too, carries it as a header, which no other origin can add. The page is
// opened with the token in a <meta> before this script; a reload of the page comes
// without it, so the tab keeps it in its session storage, which is this origin's
// alone (a cookie would reach every port of 127.0.0.1).
constexpr std::string_view kScript = R"js((() => {
  'use strict';
  if (window.__KOVA_SHELL__) return;

  const CONTROL_WINDOW = '__kova:window';
  const CONTROL_CLOSED = '__kova:closed';
  const CONTROL_RESYNC = '__kova:resync';
  const REOPEN_KEY = 'kova:page-hidden';

  const TOKEN_KEY = 'kova:token';
  let token = null;
  const readToken = () => {
    if (token !== null) return token;
    const meta = document.querySelector('meta[name="kova-token"]');
    const given = meta ? meta.getAttribute('content') || '' : '';
    try {
      if (given) sessionStorage.setItem(TOKEN_KEY, given);
      token = given || sessionStorage.getItem(TOKEN_KEY) || '';
    } catch (_) {
      token = given;
    }
    return token;
  };
  readToken();

  // The address the app was opened with carries the token; keep it out of history.
  try {
    const url = new URL(location.href);
    if (url.searchParams.has('token')) {
      url.searchParams.delete('token');
      history.replaceState(history.state, '', url.pathname + url.search + url.hash);
    }
  } catch (_) {}

  const report = window.reportError
    ? (e) => window.reportError(e)
    : (e) => setTimeout(() => { throw e; });

  const errorMessage = (text) => {
    try {
      const parsed = JSON.parse(text);
      if (parsed && typeof parsed.error === 'string') return parsed.error;
    } catch (_) {}
    return text;
  };

  // The web view's message channel, when the page is inside the desktop's web view.
  const channel = window.chrome && window.chrome.webview && typeof window.chrome.webview.postMessage === 'function'
    ? window.chrome.webview : null;
  const waiting = new Map();
  let nextId = 1;
  const request = (message) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject });
    try {
      channel.postMessage({ ...message, id });
    } catch (e) {
      waiting.delete(id);
      reject(String(e && e.message ? e.message : e));
    }
  });

  // --- the page's link to the desktop, as far as the page can tell. A page the host
  // refuses (a tab opened without the token: typed, from the history, a restored
  // session) can never work; a desktop that ended or does not answer may come back.
  // Either is said once, in the system's own words, to every waiting call and
  // listen() and to the page (the window event 'kova:link').
  const NO_ACCESS = '此页面没有 Kova 的访问凭据：请从托盘或重新启动 Kova 打开';
  const UNREACHABLE = '无法连接 Kova 桌面程序：它已退出或没有响应';
  let link = { state: 'connecting', message: '' };
  const setLink = (state, message) => {
    // Refused stays refused: no answer of this host will ever let the page in.
    if (link.state === state || link.state === 'no-access') return;
    link = { state, message };
    if (state === 'unreachable') lostLink();
    window.dispatchEvent(new CustomEvent('kova:link', { detail: { ...link } }));
  };
  // The desktop is unreachable once the event stream is down and either a call could
  // not reach it meanwhile or the stream failed twice in a row; one broken stream
  // alone is not enough (the host may have cut it, and it reconnects at once).
  const reach = { streamFailures: 0, callFailed: false };
  const judgeReach = () => {
    if (reach.streamFailures >= 2 || (reach.streamFailures >= 1 && reach.callFailed))
      setLink('unreachable', UNREACHABLE);
  };
  const streamOpened = () => {
    reach.streamFailures = 0;
    reach.callFailed = false;
    setLink('open', '');
  };
  const streamFailed = () => {
    reach.streamFailures += 1;
    judgeReach();
  };
  const callUnreachable = () => {
    reach.callFailed = true;
    judgeReach();
    return UNREACHABLE;
  };
  const refused = () => {
    setLink('no-access', NO_ACCESS);
    return NO_ACCESS;
  };

  // The calls on their way, each with the means to give it up. At a loss every one is
  // given up, and the host drops a request whose page went away before it ran it: a
  // press made just before a desktop stopped is not carried out when it wakes.
  const calls = new Set();
  const giveUpCalls = () => {
    for (const call of Array.from(calls)) call.abort();
    calls.clear();
  };

  const post = async (path, body, contentType, keepalive) => {
    if (link.state === 'no-access') throw NO_ACCESS;
    // While the desktop is lost a press is refused at once, never kept for later.
    if (link.state === 'unreachable' && !keepalive) throw UNREACHABLE;
    const headers = { 'X-Kova-Token': readToken() };
    if (contentType) headers['Content-Type'] = contentType;
    const call = keepalive ? null : new AbortController();
    if (call) calls.add(call);
    let response;
    let text;
    try {
      response = await fetch(path, {
        method: 'POST', headers, body, credentials: 'same-origin', cache: 'no-store',
        keepalive: keepalive === true, signal: call ? call.signal : undefined,
      });
      text = await response.text();
    } catch (_) {
      throw callUnreachable();
    } finally {
      if (call) calls.delete(call);
    }
    // Only the host's screen answers 403: the page is not the one it let in.
    if (response.status === 403) throw refused();
    if (!response.ok) throw errorMessage(text);
    return text === '' ? null : JSON.parse(text);
  };

  const invoke = (command, args) => {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    if (channel) {
      if (!raw) return request({ kind: 'invoke', command, body: JSON.stringify(args === undefined ? {} : args) });
      const view = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return request({ kind: 'invoke', command, bytes: Array.from(view) });
    }
    const body = raw ? args : JSON.stringify(args === undefined ? {} : args);
    return post('/__bridge/invoke/' + encodeURIComponent(command), body,
                raw ? 'application/octet-stream' : 'application/json');
  };

  // --- events: one event stream for the page, handlers by event name
  const handlers = new Map();
  const windowState = { label: 'main', visible: true, minimized: false, focused: false, maximized: false };
  let stream = null;
  let opened = null;
  // The id of the last event handed on. A reconnecting stream carries on after it,
  // so an event is never handed on twice, whatever the connection did.
  let lastEventId = 0;

  const applyWindowState = (payload) => {
    if (!payload || payload.label !== 'main') return;
    for (const key of ['visible', 'minimized', 'focused', 'maximized']) {
      if (typeof payload[key] === 'boolean') windowState[key] = payload[key];
    }
    window.dispatchEvent(new CustomEvent('kova:window-state', { detail: { ...windowState } }));
  };

  const dispatch = (message, id) => {
    if (!message || typeof message.event !== 'string') return;
    // The window's state may come again (a new stream opens with it); it only sets state.
    if (message.event === CONTROL_WINDOW) return applyWindowState(message.payload);
    if (id <= lastEventId) return;
    lastEventId = id;
    if (message.event === CONTROL_RESYNC) {
      // Events were lost that the host no longer had: the page reads its state again.
      window.dispatchEvent(new CustomEvent('kova:events-resync'));
      return;
    }
    if (message.event === CONTROL_CLOSED) {
      if (stream) stream.close();
      setLink('unreachable', UNREACHABLE);
      try { window.close(); } catch (_) {}
      return;
    }
    deliver(message);
  };

  const deliver = (message) => {
    const set = handlers.get(message.event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try {
        handler({ event: message.event, payload: message.payload });
      } catch (e) {
        report(e);
      }
    }
  };

  // Server-sent events read as EventSource reads them (one `data` per message, the
  // last id carried on and sent back on reconnecting, `retry` obeyed), but over fetch,
  // which can carry the token. A refused stream is not retried; one that breaks is.
  // The host sends something at least every 15 s: a stream silent for much longer, or
  // a connection it does not answer, belongs to a desktop that stopped answering, and
  // counts as broken.
  const SILENT_MS = 45000;
  const ANSWER_MS = 15000;
  const eventStream = (path, headersOf, { onOpen, onMessage, onRefused, onBroken }, startId) => {
    let retry = 1000;
    let lastId = startId || '';
    let closed = false;
    // Given up on purpose to connect again at once (new headers, a lost desktop): no
    // failure of the stream.
    let restarting = false;
    let aborter = null;
    let watchdog = null;
    const watch = (ms) => {
      clearTimeout(watchdog);
      const current = aborter;
      watchdog = setTimeout(() => current.abort(), ms);
    };
    const read = async (response) => {
      const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
      let pending = '';
      let data = [];
      let type = '';
      const line = (text) => {
        if (text === '') {
          if (data.length && (type === '' || type === 'message')) onMessage(data.join('\n'), lastId);
          data = [];
          type = '';
          return;
        }
        if (text.startsWith(':')) return;
        const colon = text.indexOf(':');
        const field = colon < 0 ? text : text.slice(0, colon);
        let value = colon < 0 ? '' : text.slice(colon + 1);
        if (value.startsWith(' ')) value = value.slice(1);
        if (field === 'data') data.push(value);
        else if (field === 'id' && !value.includes('\0')) lastId = value;
        else if (field === 'event') type = value;
        else if (field === 'retry' && /^[0-9]+$/.test(value)) retry = Number(value);
      };
      for (;;) {
        const { value, done } = await reader.read();
        if (done || closed) return;
        watch(SILENT_MS);
        pending += value;
        for (let end = pending.search(/[\r\n]/); end >= 0; end = pending.search(/[\r\n]/)) {
          // A CR at the very end may be the first half of a CRLF still to come.
          if (pending[end] === '\r' && end === pending.length - 1) break;
          line(pending.slice(0, end));
          pending = pending.slice(end + (pending[end] === '\r' && pending[end + 1] === '\n' ? 2 : 1));
        }
      }
    };
    const connect = () => {
      if (closed) return;
      aborter = new AbortController();
      const headers = { ...headersOf(), Accept: 'text/event-stream' };
      if (lastId !== '') headers['Last-Event-ID'] = lastId;
      watch(ANSWER_MS);
      fetch(path, { headers, cache: 'no-store', credentials: 'same-origin', signal: aborter.signal })
        .then(async (response) => {
          if (!response.ok || !response.body) {
            closed = true;
            const text = await response.text().catch(() => '');
            onRefused(response.status, errorMessage(text));
            return;
          }
          watch(SILENT_MS);
          onOpen();
          // A stream the host ended is no failure: the page reconnects.
          return read(response);
        })
        .catch(() => { if (!closed && !restarting) onBroken(); })
        .then(() => {
          clearTimeout(watchdog);
          const wait = restarting ? 0 : retry;
          restarting = false;
          if (!closed) setTimeout(connect, wait);
        });
    };
    connect();
    return {
      close: () => { closed = true; clearTimeout(watchdog); if (aborter) aborter.abort(); },
      // Gives up the connection the stream waits on and connects again at once.
      restart: () => {
        if (closed || !aborter) return;
        restarting = true;
        aborter.abort();
      },
    };
  };

  // One event stream per browser where it can be shared: the browser keeps only a few
  // connections to one host, and a stream per tab would use them up by the sixth tab,
  // leaving every call of every tab waiting. The tabs of one token elect the holder of a
  // lock of that name to hold the stream; it hands each message on to the others over a
  // broadcast channel and names them on its stream, so the host counts every document it
  // serves. When it goes, the lock passes to another tab, which carries on from the last
  // event id it heard. Answers false where the browser cannot share.
  const shareStream = (told) => {
    const name = 'kova-events-' + readToken();
    if (!readToken() || typeof BroadcastChannel !== 'function' || !navigator.locks
        || typeof navigator.locks.request !== 'function') return false;
    const hub = new BroadcastChannel(name);
    const send = (message) => { try { hub.postMessage(message); } catch (_) {} };
    const served = new Set();
    let leading = false;
    let leaderOpen = false;
    let lastSeen = '';
    let restartTimer = 0;
    const heard = (data, lastId) => {
      lastSeen = lastId;
      told.message(data, lastId);
    };
    // Several tabs saying hello at once: one reconnection names them all.
    const restartSoon = () => {
      if (restartTimer) return;
      restartTimer = setTimeout(() => {
        restartTimer = 0;
        if (stream) stream.restart();
      }, 50);
    };
    hub.onmessage = (e) => {
      const message = e.data;
      if (!message || typeof message.kind !== 'string') return;
      if (leading) {
        const page = typeof message.page === 'string' ? message.page : null;
        if (message.kind === 'hello' && page) {
          if (!served.has(page)) {
            served.add(page);
            restartSoon();
          } else if (leaderOpen) {
            send({ kind: 'open' });
          }
        } else if (message.kind === 'bye' && page && served.delete(page)) {
          restartSoon();
        }
        return;
      }
      if (message.kind === 'leader') send({ kind: 'hello', page: pageId });
      else if (message.kind === 'open') told.open();
      else if (message.kind === 'message') heard(message.data, String(message.lastId || ''));
      else if (message.kind === 'refused') told.refused(message.status, message.text);
      else if (message.kind === 'broken') told.broken();
    };
    const lead = () => {
      leading = true;
      served.clear();
      const headersOf = () => ({ 'X-Kova-Token': readToken(), 'X-Kova-Page': pageId, 'X-Kova-Pages': [...served].join(',') });
      stream = eventStream('/__bridge/events', headersOf, {
        onOpen: () => {
          leaderOpen = true;
          told.open();
          send({ kind: 'open' });
        },
        onMessage: (data, lastId) => {
          heard(data, lastId);
          send({ kind: 'message', data, lastId });
        },
        onRefused: (status, text) => {
          told.refused(status, text);
          send({ kind: 'refused', status, text });
        },
        onBroken: () => {
          leaderOpen = false;
          told.broken();
          send({ kind: 'broken' });
        },
      }, lastSeen);
      send({ kind: 'leader' });
      // Held while this document lives.
      return new Promise(() => {});
    };
    navigator.locks.request(name, lead).catch(() => {
      // No lock to be had: this tab holds a stream of its own.
      if (!leading) lead();
    });
    send({ kind: 'hello', page: pageId });
    window.addEventListener('pagehide', () => { if (!leading) send({ kind: 'bye', page: pageId }); });
    window.addEventListener('pageshow', (e) => { if (e.persisted && !leading) send({ kind: 'hello', page: pageId }); });
    return true;
  };

  // Resolves once the host has the page's stream: an event emitted after that is
  // delivered.
  const openStream = () => {
    if (opened) return opened;
    if (channel) {
      // Messages reach the page as long as it lives: nothing to open or resume.
      channel.addEventListener('message', (m) => {
        const message = m.data;
        if (!message || typeof message.kind !== 'string') return;
        if (message.kind === 'reply') {
          const call = waiting.get(message.id);
          if (!call) return;
          waiting.delete(message.id);
          if (typeof message.error === 'string') call.reject(message.error);
          else call.resolve(message.value === undefined ? null : message.value);
        } else if (message.kind === 'event' && typeof message.event === 'string') {
          deliver({ event: message.event, payload: message.payload });
        } else if (message.kind === 'window') {
          applyWindowState(message.payload);
        }
      });
      channel.postMessage({ kind: 'ready' });
      setLink('open', '');
      opened = Promise.resolve();
      return opened;
    }
    opened = new Promise((resolve, reject) => {
      // What the stream tells, whichever tab holds it.
      const told = {
        open: () => {
          resolve();
          streamOpened();
          // Every (re)connected document reports how it is shown.
          reportShown();
        },
        message: (data, lastId) => {
          let message;
          try { message = JSON.parse(data); } catch (_) { return; }
          const id = Number(lastId);
          dispatch(message, Number.isSafeInteger(id) ? id : 0);
        },
        // A refused stream settles every listen() waiting for it, and every later one.
        refused: (status, text) => reject(status === 403 ? refused() : text),
        broken: streamFailed,
      };
      if (shareStream(told)) return;
      const headersOf = () => ({ 'X-Kova-Token': readToken(), 'X-Kova-Page': pageId });
      stream = eventStream('/__bridge/events', headersOf,
        { onOpen: told.open, onMessage: told.message, onRefused: told.refused, onBroken: told.broken });
    });
    opened.catch(() => {});
    return opened;
  };

  const listen = async (event, handler) => {
    if (typeof handler !== 'function') throw 'listen: the handler is not a function';
    let set = handlers.get(event);
    if (!set) {
      set = new Set();
      handlers.set(event, set);
    }
    const entry = (e) => handler(e);
    set.add(entry);
    try {
      await openStream();
    } catch (e) {
      set.delete(entry);
      if (set.size === 0 && handlers.get(event) === set) handlers.delete(event);
      throw e;
    }
    return () => {
      set.delete(entry);
      if (set.size === 0 && handlers.get(event) === set) handlers.delete(event);
    };
  };

  const once = async (event, handler) => {
    let unlisten = null;
    let done = false;
    unlisten = await listen(event, (e) => {
      if (done) return;
      done = true;
      if (unlisten) unlisten();
      handler(e);
    });
    if (done) unlisten();
    return unlisten;
  };

  const emitTo = (target, event, payload) => channel
    ? request({ kind: 'emit', target, event, payload: payload === undefined ? null : payload })
    : post('/__bridge/emit', JSON.stringify({ target, event, payload: payload === undefined ? null : payload }),
         'application/json');
  const emit = (event, payload) => emitTo('main', event, payload);

  // --- the current window: the browser tab is window "main"
  const windowOp = (op) => channel ? request({ kind: 'window', op })
    : post('/__bridge/window/' + op, '{}', 'application/json');
  const currentWindow = Object.freeze({
    label: 'main',
    // A page cannot minimise the browser that shows it: once the back end took the
    // request, the window is again what the tab is.
    minimize: () => windowOp('minimize').then((answer) => {
      if (!channel) reportState({ minimized: document.visibilityState === 'hidden' });
      return answer;
    }),
    toggleMaximize: () => windowOp('toggleMaximize'),
    close: () => windowOp('close'),
    isMaximized: () => windowOp('isMaximized'),
    startDragging: () => windowOp('startDragging'),
    // The state as the back end last pushed it.
    state: () => ({ ...windowState }),
  });

  // What the user does to the tab is what happens to the window. This document names
  // itself on its event stream and in each report: with several windows or tabs open,
  // the window is shown while any of them is, and one that closes speaks for itself
  // only.
  let pageId = '';
  try {
    pageId = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
  } catch (_) {
    pageId = String(Math.random()).slice(2) + String(Date.now());
  }
  // In the web view the native window reports itself.
  const reportState = (change) => {
    if (channel) return;
    post('/__bridge/window/state', JSON.stringify({ ...change, page: pageId }), 'application/json', true).catch(() => {});
  };
  const reportShown = () =>
    reportState({ visible: true, minimized: document.visibilityState === 'hidden' });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') reportState({ minimized: true });
    else reportShown();
  });
  window.addEventListener('pagehide', () => {
    try { sessionStorage.setItem(REOPEN_KEY, '1'); } catch (_) {}
    reportState({ visible: false });
  });
  window.addEventListener('pageshow', (e) => {
    let reopened = e.persisted;
    try {
      if (sessionStorage.getItem(REOPEN_KEY) === '1') reopened = true;
      sessionStorage.removeItem(REOPEN_KEY);
    } catch (_) {}
    // A first load reports once its event stream opens.
    if (reopened) reportShown();
  });

  // --- the shell's dialogs and the file manager: ordinary calls the back end answers
  const dialog = Object.freeze({
    open: (options) => invoke('dialog.open', { options: options || {} }),
    save: (options) => invoke('dialog.save', { options: options || {} }),
  });
  const opener = Object.freeze({ revealItemInDir: (path) => invoke('opener.reveal_item_in_dir', { path }) });
  // Writes only a file the save dialog returned in this run.
  const fs = Object.freeze({
    writeTextFile: (path, contents) => invoke('fs.write_text_file', { path, contents: String(contents) }),
  });

  Object.defineProperty(window, '__KOVA_SHELL__', {
    value: Object.freeze({ invoke, listen, once, emit, emitTo, currentWindow, getCurrentWindow: () => currentWindow,
                           dialog, opener, fs, link: () => ({ ...link }) }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // --- liveness. The host answers this from its own threads however long its commands
  // take, so a silence here means the desktop itself stopped: it is lost after a few
  // seconds, where the event stream's heartbeat alone would take a minute to tell.
  const ALIVE_EVERY_MS = 1000;
  const ALIVE_ANSWER_MS = 2500;
  const ALIVE_MISSES = 2;
  let aliveMisses = 0;
  const lostLink = () => {
    giveUpCalls();
    // The stream may wait on a desktop that stopped: it reconnects, and the link is back
    // once the host answers it again.
    if (stream) stream.restart();
  };
  const alive = async () => {
    const aborter = new AbortController();
    const timer = setTimeout(() => aborter.abort(), ALIVE_ANSWER_MS);
    let answered = false;
    try {
      const response = await fetch('/__bridge/alive', {
        headers: { 'X-Kova-Token': readToken() }, cache: 'no-store', credentials: 'same-origin', signal: aborter.signal,
      });
      await response.text();
      if (response.status === 403) return void refused();
      answered = response.ok;
    } catch (_) {
      answered = false;
    } finally {
      clearTimeout(timer);
    }
    aliveMisses = answered ? 0 : aliveMisses + 1;
    if (aliveMisses >= ALIVE_MISSES) setLink('unreachable', UNREACHABLE);
  };
  const watchAlive = async () => {
    if (link.state === 'no-access') return;
    await alive();
    setTimeout(watchAlive, ALIVE_EVERY_MS);
  };

  openStream();
  if (!channel) setTimeout(watchAlive, ALIVE_EVERY_MS);
})();
)js";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first `<name` tag opening (not `<name...longer>`), case-insensitive, from `from`.
std::size_t find_tag(std::string_view html, std::string_view name, std::size_t from = 0) {
  for (std::size_t i = html.find('<', from); i != std::string_view::npos;
       i = html.find('<', i + 1)) {
    if (html.size() - i < name.size() + 2) return std::string_view::npos;
    bool match = true;
    for (std::size_t k = 0; k < name.size() && match; ++k)
      match = lower(html[i + 1 + k]) == name[k];
    if (!match) continue;
    const char next = html[i + 1 + name.size()];
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '/')
      return i;
  }
  return std::string_view::npos;
}

// Just past the `>` closing the tag that starts at `at`, or npos.
std::size_t past_tag(std::string_view html, std::size_t at) {
  if (at == std::string_view::npos) return at;
  const std::size_t close = html.find('>', at);
  return close == std::string_view::npos ? close : close + 1;
}

std::string attribute_text(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::size_t insertion_point(std::string_view html) {
  if (const std::size_t head = past_tag(html, find_tag(html, "head"));
      head != std::string_view::npos)
    return head;
  if (const std::size_t root = past_tag(html, find_tag(html, "html"));
      root != std::string_view::npos)
    return root;
  if (const std::size_t doctype = past_tag(html, find_tag(html, "!doctype"));
      doctype != std::string_view::npos)
    return doctype;
  return 0;
}

}  // namespace

std::string_view bridge_script() { return kScript; }

std::string inject_bridge(std::string_view html, std::string_view token) {
  const std::string tags = "<meta name=\"kova-token\" content=\"" + attribute_text(token) + "\">" +
                           "<script src=\"" + std::string(kBridgeScriptPath) + "\"></script>";
  const std::size_t at = insertion_point(html);
  std::string out;
  out.reserve(html.size() + tags.size());
  out.append(html.substr(0, at));
  out.append(tags);
  out.append(html.substr(at));
  return out;
}

}  // namespace kova::platform::shell
