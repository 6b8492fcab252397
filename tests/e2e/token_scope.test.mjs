// Where the page's token travels. A browser keeps a site's cookies for every port of
// it, so any other local program the browser is sent to on 127.0.0.1 would receive
// what the host left in a cookie: after the page has loaded, the same browser visits
// a server of the test's own on another port, which records everything it is sent.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { waitUntil } from './expect.mjs';

const test = globalThis.e2eTest;

// A plain server on another loopback port that records each request's headers.
async function recordingServer() {
  const seen = [];
  const server = createServer((request, response) => {
    seen.push({ path: request.url, headers: request.headers });
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><title>elsewhere</title><p>another local program</p>');
  });
  await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
  return { seen, origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((done) => server.close(done)) };
}

// Looked for in everything another server is sent: the path, every header, the Referer.
const leaks = (seen, secrets) => seen.flatMap(({ path, headers }) => {
  const sent = path + ' ' + JSON.stringify(headers);
  return secrets.filter((secret) => sent.includes(secret)).map(() => `${path}: ${sent}`);
});

test('token: another local port the browser visits receives no token, and the page keeps working', async ({ open, startKova }) => {
  // Opened at the start line's address, as the browser is: the page then holds a token
  // that is not the address's, and that is the one that must stay in the page.
  const app = await startKova({ keepLaunch: true });
  const launchToken = new URL(app.launchUrl).searchParams.get('token');
  const session = await open.app(app.launchUrl);
  session.allowed = ['the server responded with a status of 400 (Bad Request)'];
  const { page } = session;
  const pageToken = await page.evaluate(() => sessionStorage.getItem('kova:token'));
  assert.match(pageToken || '', /^[0-9a-f]{32,}$/);
  assert.notEqual(pageToken, launchToken);
  assert.ok([0, 1, 2].includes(await page.evaluate(() => window.invoke('startup_recovery_status'))));
  const other = await recordingServer();
  try {
    const visit = await session.context.newPage();
    await visit.goto(`${other.origin}/`);
    await visit.goto(`${other.origin}/again`);
    await visit.close();
    // A link of the page itself: what a Referer would carry.
    await page.evaluate((href) => {
      const a = document.createElement('a');
      a.href = href;
      a.textContent = 'elsewhere';
      document.body.appendChild(a);
    }, `${other.origin}/from-the-page`);
    await Promise.all([page.waitForURL(`${other.origin}/from-the-page`), page.click(`a[href="${other.origin}/from-the-page"]`)]);
    assert.equal(other.seen.length >= 3, true, JSON.stringify(other.seen));
    assert.deepEqual(leaks(other.seen, [pageToken, launchToken]), []);
    for (const { path, headers } of other.seen) {
      assert.equal(headers.cookie, undefined, `${path} was sent cookies: ${headers.cookie}`);
    }
    await page.goBack();
  } finally {
    await other.close();
  }
  // The page still reaches the back end, also after a reload, and its events still come.
  await page.reload();
  await page.evaluate(() => window.ensureDeferredPageScripts().catch(() => {}));
  assert.ok([0, 1, 2].includes(await page.evaluate(() => window.invoke('startup_recovery_status'))));
  await page.evaluate(() => {
    window.__samples = 0;
    return window.__KOVA_SHELL__.listen('system-telemetry', () => { window.__samples += 1; });
  });
  await waitUntil(page, () => window.__samples >= 2, null, 'telemetry after the reload', 20000);
}, { needsKova: true });
