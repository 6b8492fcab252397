// End to end: the real executable on a fresh simulated machine serves the embedded
// front end from its loopback host, and the page talks to the back end.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { waitUntil } from './expect.mjs';

const test = globalThis.e2eTest;
// Commands the frame calls whose back-end owners have not landed yet: they answer
// "Command <name> not found", which the bridge delivers as an HTTP 400.
const NOT_YET_BUILT = ['background_list'];

test('kova starts on the simulated machine; the page loads cleanly and start-up recovery answers', async ({ open, startKova, out }) => {
  const app = await startKova();
  const refusals = [];
  const session = await open.app(app.url, {
    beforeGoto: (page) => page.on('response', async (r) => {
      if (r.status() >= 400) refusals.push([new URL(r.url()).pathname, r.status(), await r.text().catch(() => '')]);
    }),
  });
  session.allowed = ['the server responded with a status of 400 (Bad Request)'];
  const { page } = session;
  assert.equal(await page.title(), 'Kova');
  assert.equal(await page.getAttribute('html', 'data-desktop-shell'), 'true');
  // The token left the address bar.
  assert.equal(new URL(page.url()).searchParams.has('token'), false);
  const status = await page.evaluate(() => window.invoke('startup_recovery_status'));
  assert.ok([0, 1, 2].includes(status), String(status));
  await waitUntil(page, () => ['就绪', '启动恢复异常 — 硬件写入已安全关闭'].includes(document.getElementById('system-status').textContent),
    null, 'the recovery line settles', 15000);
  // Every embedded file the page asked for was served (the deferred modules included).
  await page.evaluate(() => window.ensureDeferredPageScripts());
  const served = await page.evaluate(async () => {
    const paths = ['/', '/main.js/', '/assets/app%2Dicon.png', '/power-plan', '/Main.js'];
    const out = {};
    for (const p of paths) {
      const r = await fetch(p);
      out[p] = [r.status, r.headers.get('content-type')];
    }
    return out;
  });
  assert.deepEqual(served, {
    '/': [200, 'text/html; charset=utf-8'],
    '/main.js/': [200, 'text/javascript; charset=utf-8'],
    '/assets/app%2Dicon.png': [200, 'image/png'],
    '/power-plan': [200, 'text/html; charset=utf-8'],
    '/Main.js': [200, 'text/html; charset=utf-8'],
  });
  // Shell operations of the page pass the access table.
  assert.equal(await page.evaluate(() => window.__KOVA_SHELL__.currentWindow.isMaximized()), false);
  await page.screenshot({ path: join(out, 'app-1440x900.png') });
  // The only refusals were commands not built yet.
  for (const [path, status, body] of refusals) {
    const name = decodeURIComponent(path.replace('/__bridge/invoke/', ''));
    assert.ok(status === 400 && NOT_YET_BUILT.includes(name) && body.includes(`Command ${name} not found`),
      `unexpected refusal ${path} ${status} ${body}`);
  }
}, { needsKova: true });
