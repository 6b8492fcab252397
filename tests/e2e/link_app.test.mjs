// The real executable's page when it cannot reach the desktop, or is not let in: a
// tab opened without the token, a desktop that stops answering and comes back, one
// that ended; and a second window that closes while the first stays on screen.
import assert from 'node:assert/strict';
import { waitUntil, text } from './expect.mjs';
import { countSamples, moreSamples, windowBecomes } from './real_app.mjs';

const test = globalThis.e2eTest;

const NO_ACCESS = '此页面没有 Kova 的访问凭据：请从托盘或重新启动 Kova 打开';
const UNREACHABLE = '无法连接 Kova 桌面程序：它已退出或没有响应';
// What a page must never show: the transport's own words.
const RAW = /forbidden|missing or wrong token|Failed to fetch|NetworkError|Load failed/i;

const linkShown = (page, message, what) => waitUntil(page, (m) => {
  const banner = document.getElementById('kova-link-state');
  return banner && !banner.hidden && banner.textContent === m && document.getElementById('system-status').textContent === m;
}, message, what, 30000);
const rawText = (page) => page.evaluate((raw) => {
  const found = document.body.innerText.match(new RegExp(raw, 'i'));
  return found ? found[0] : null;
}, RAW.source);
// A promise of the page's that must settle: its outcome, or 'pending' after a while.
const settles = (page, body) => page.evaluate(async (source) => {
  const pending = new Promise((done) => setTimeout(() => done('pending'), 5000));
  const run = new Function(`return (${source})()`);
  return Promise.race([run().then(() => 'resolved', (e) => String(e && e.message ? e.message : e)), pending]);
}, body.toString());

test('link: a tab opened without the token says so once, and nothing it asks waits for ever', async ({ open, startKova }) => {
  const app = await startKova();
  const origin = new URL(app.url).origin;
  // Typed, from the history or a restored session: the address without its token.
  const session = await open.app(`${origin}/`);
  session.allowed = ['the server responded with a status of 403 (Forbidden)'];
  const { page } = session;
  assert.equal(await settles(page, () => window.__KOVA_SHELL__.listen('system-telemetry', () => {})), NO_ACCESS);
  assert.equal(await settles(page, () => window.invoke('startup_recovery_status')), NO_ACCESS);
  await linkShown(page, NO_ACCESS, 'the page says it has no access');
  await waitUntil(page, () => document.getElementById('resident-status').textContent === '不可用', null,
    'the resident line', 20000);
  await waitUntil(page, () => document.getElementById('account-sidebar-status').textContent === '未连接', null,
    'the account line blames no account service', 20000);
  await waitUntil(page, (m) => document.getElementById('mon-game-label').textContent === m, NO_ACCESS,
    'the telemetry says why it shows nothing', 20000);
  assert.equal(await rawText(page), null);
  // Every page says the same, and leaving a page keeps the state.
  for (const name of ['optimize', 'baseline', 'review', 'power-plan', 'monitor']) {
    await page.click(`.nav-btn[data-page="${name}"]`);
    await linkShown(page, NO_ACCESS, `the ${name} page keeps the state`);
    assert.equal(await rawText(page), null, `raw text on the ${name} page`);
  }
}, { needsKova: true });

test('link: a desktop that stops answering is said, the page recovers when it answers, and one that ended is said', async ({ open, startKova }) => {
  const app = await startKova();
  // The page's own clock runs on, and the test moves it past the bridge's waits.
  const session = await open.app(app.url, { beforeGoto: (page) => page.clock.install() });
  session.allowed = ['the server responded with a status of 400 (Bad Request)', 'net::ERR_CONNECTION_REFUSED',
    'Failed to load resource'];
  const { page } = session;
  await page.evaluate(countSamples);
  await moreSamples(page, 'samples before');
  assert.equal(await text(page, '#system-status'), '就绪');

  app.signal('SIGSTOP');
  try {
    // Silent far past the host's heartbeat, then a reconnection nobody answers.
    for (let step = 0; step < 12; step++) {
      if (await page.evaluate(() => !document.getElementById('kova-link-state').hidden)) break;
      await page.clock.fastForward(16000);
      await new Promise((r) => setTimeout(r, 300));
    }
    await linkShown(page, UNREACHABLE, 'the frozen desktop is said');
  } finally {
    app.signal('SIGCONT');
  }
  await waitUntil(page, () => document.getElementById('kova-link-state').hidden, null, 'the desktop answers again', 30000);
  await waitUntil(page, () => document.getElementById('system-status').textContent === '就绪', null, 'the ready line', 20000);
  await moreSamples(page, 'samples after the desktop came back');

  app.signal('SIGKILL');
  await app.exited;
  await page.click('.nav-btn[data-page="optimize"]');
  await linkShown(page, UNREACHABLE, 'the ended desktop is said');
  await waitUntil(page, (m) => document.getElementById('page-optimize').innerText.includes(m), UNREACHABLE,
    'the optimize page says why it could not load', 20000);
  assert.equal(await rawText(page), null);
}, { needsKova: true });

test('link: with two windows on screen, closing the newer one leaves the older one live', async ({ open, startKova }) => {
  const app = await startKova();
  const session = await open.app(app.url);
  session.allowed = ['the server responded with a status of 400 (Bad Request)'];
  const { page } = session;
  await page.evaluate(countSamples);
  await moreSamples(page, 'samples in the first window');
  const [second] = await Promise.all([page.waitForEvent('popup', { timeout: 20000 }), page.evaluate(() => { window.open(location.href); })]);
  await second.waitForLoadState('load');
  await second.evaluate(countSamples);
  await moreSamples(second, 'samples in the second window');
  await windowBecomes(app, [true, false], 'both windows shown');
  await second.close({ runBeforeUnload: false });
  await windowBecomes(app, [true, false], 'the older window still shown');
  await moreSamples(page, 'samples in the older window after the newer one closed');
  await waitUntil(page, () => document.getElementById('runtime-cpu-sample-state').textContent === '1 Hz 真实采样',
    null, 'the live label', 20000);
}, { needsKova: true });
