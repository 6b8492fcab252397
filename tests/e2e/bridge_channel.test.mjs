// The page's bridge script inside the desktop's web view: with the web view's message
// channel present it sends every call, emit and window operation as a message and
// takes replies, events and the window's state from it, and never asks the loopback
// host for anything. The channel here is a stand-in that records what the page posts
// and hands it the host's messages.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot } from './harness.mjs';

const test = globalThis.e2eTest;

// The script exactly as the host serves it (it lives in the shell's source).
function bridgeScript() {
  const source = readFileSync(join(repoRoot, 'src', 'platform', 'shell', 'bridge_script.cpp'), 'utf8');
  const match = source.match(/R"js\(([\s\S]*?)\)js"/);
  if (!match) throw new Error('no bridge script in bridge_script.cpp');
  return match[1];
}

test('bridge: inside the web view the page talks over the message channel only', async ({ browser }) => {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    const requests = [];
    page.on('request', (r) => requests.push(new URL(r.url()).pathname));
    await context.route('http://kova.test/**', (route) => route.fulfill({
      status: 200, contentType: 'text/html', body: '<!doctype html><html><head></head><body></body></html>',
    }));
    await page.addInitScript(() => {
      const listeners = [];
      window.__posted = [];
      window.chrome = window.chrome || {};
      window.chrome.webview = {
        postMessage: (message) => window.__posted.push(JSON.parse(JSON.stringify(message))),
        addEventListener: (type, listener) => { if (type === 'message') listeners.push(listener); },
      };
      window.__fromHost = (data) => listeners.forEach((listener) => listener({ data }));
      window.__takePosted = () => window.__posted.splice(0);
    });
    await page.addInitScript(bridgeScript());
    await page.goto('http://kova.test/index.html');

    // The page says it is there, and asks for the window's state with it.
    assert.deepEqual(await page.evaluate(() => window.__takePosted()), [{ kind: 'ready' }]);

    const outcome = await page.evaluate(async () => {
      const shell = window.__KOVA_SHELL__;
      const seen = [];
      await shell.listen('resident-status', (e) => seen.push(e));
      window.addEventListener('kova:window-state', (e) => seen.push({ window: e.detail }));
      const answered = shell.invoke('tweak_list', { a: 1 });
      const refused = shell.invoke('tweak_apply').then(() => 'resolved', (e) => `refused: ${e}`);
      const raw = shell.invoke('raw_upload', new Uint8Array([0, 7, 255]));
      const minimized = shell.getCurrentWindow().minimize();
      const emitted = shell.emit('page-said', { n: 2 });
      const posted = window.__takePosted();
      for (const m of posted) {
        if (m.command === 'tweak_list') window.__fromHost({ kind: 'reply', id: m.id, value: { items: [] } });
        if (m.command === 'tweak_apply') window.__fromHost({ kind: 'reply', id: m.id, error: '需要管理员权限' });
        if (m.kind !== 'invoke' || m.command === 'raw_upload') window.__fromHost({ kind: 'reply', id: m.id, value: null });
      }
      // A reply for no call of this page changes nothing.
      window.__fromHost({ kind: 'reply', id: 999, value: 1 });
      window.__fromHost({ kind: 'event', event: 'resident-status', payload: { running_games: [] } });
      window.__fromHost({ kind: 'window', payload: { label: 'main', visible: true, minimized: true } });
      return {
        posted,
        answers: [await answered, await refused, await raw, await minimized, await emitted],
        seen,
        state: shell.getCurrentWindow().state(),
      };
    });
    const withoutIds = outcome.posted.map(({ id, ...rest }) => {
      assert.equal(typeof id, 'number');
      return rest;
    });
    assert.deepEqual(withoutIds, [
      { kind: 'invoke', command: 'tweak_list', body: '{"a":1}' },
      { kind: 'invoke', command: 'tweak_apply', body: '{}' },
      { kind: 'invoke', command: 'raw_upload', bytes: [0, 7, 255] },
      { kind: 'window', op: 'minimize' },
      { kind: 'emit', target: 'main', event: 'page-said', payload: { n: 2 } },
    ]);
    assert.equal(new Set(outcome.posted.map((m) => m.id)).size, outcome.posted.length, 'each call has its own id');
    assert.deepEqual(outcome.answers, [{ items: [] }, 'refused: 需要管理员权限', null, null, null]);
    assert.deepEqual(outcome.seen[0], { event: 'resident-status', payload: { running_games: [] } });
    assert.equal(outcome.seen[1].window.minimized, true);
    assert.equal(outcome.state.minimized, true);
    // Nothing went to the loopback host: no invoke, no event stream, no window report.
    assert.deepEqual(requests.filter((path) => path.startsWith('/__bridge/')), []);
  } finally {
    await context.close();
  }
});
