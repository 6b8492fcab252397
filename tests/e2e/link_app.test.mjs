// The real executable's page when it cannot reach the desktop, or is not let in: a
// tab opened without the token, a desktop that stops answering and comes back, one
// that ended; and a second window that closes while the first stays on screen.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitUntil, text } from './expect.mjs';
import { countSamples, freezeUntilLinkLost, moreSamples, openAppOnOwnClock, windowBecomes } from './real_app.mjs';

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
// Without the desktop no line claims what the desktop is doing: the sidebar's resident
// line and the monitor's footer and session log say the state is unknown, on every page
// and after every navigation (the next frame is where a page redraws on one).
const UNKNOWN = { resident: '不可用', footer: ['状态未知', '未连接桌面程序 · 监测状态未知'], log: '状态未知' };
const unknownLines = (page) => page.evaluate(async () => {
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const get = (id) => document.getElementById(id)?.textContent;
  return { resident: get('resident-status'), footer: [get('runtime-session-state'), get('runtime-session-detail')],
    log: get('runtime-monitor-state') };
});
const navPages = (page) => page.$$eval('.nav-btn', (buttons) => buttons.filter((b) => b.offsetParent !== null)
  .map((b) => b.dataset.page).sort((a, b) => (a === 'monitor') - (b === 'monitor')));
const eachPageUnknown = async (page, message) => {
  for (const name of await navPages(page)) {
    await page.click(`.nav-btn[data-page="${name}"]`);
    await linkShown(page, message, `the ${name} page keeps the state`);
    assert.deepEqual(await unknownLines(page), UNKNOWN, `the lines on the ${name} page`);
    assert.equal(await rawText(page), null, `raw text on the ${name} page`);
  }
};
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
  // Nothing waits for a reading that never comes: the version is not known either.
  await waitUntil(page, () => document.getElementById('app-version').textContent === '版本未知', null,
    'the version line', 20000);
  assert.deepEqual(await unknownLines(page), UNKNOWN);
  assert.equal(await rawText(page), null);
  // Every page says the same, and leaving a page keeps the state.
  await eachPageUnknown(page, NO_ACCESS);
}, { needsKova: true });

test('link: a desktop that stops answering is said, the page recovers when it answers, and one that ended is said', async ({ open, startKova }) => {
  const { app, page } = await openAppOnOwnClock(open, startKova);
  assert.equal(await text(page, '#system-status'), '就绪');

  try {
    await freezeUntilLinkLost(app, page);
    await linkShown(page, UNREACHABLE, 'the frozen desktop is said');
    assert.deepEqual(await unknownLines(page), UNKNOWN, 'the monitor while the desktop is frozen');
    await page.click('.nav-btn[data-page="baseline"]');
    await page.click('.nav-btn[data-page="monitor"]');
    assert.deepEqual(await unknownLines(page), UNKNOWN, 'the monitor again while the desktop is frozen');
  } finally {
    app.signal('SIGCONT');
  }
  await waitUntil(page, () => document.getElementById('kova-link-state').hidden, null, 'the desktop answers again', 30000);
  await waitUntil(page, () => document.getElementById('system-status').textContent === '就绪', null, 'the ready line', 20000);
  await moreSamples(page, 'samples after the desktop came back');
  await waitUntil(page, () => document.getElementById('resident-status').textContent === '监测中'
    && document.getElementById('runtime-monitor-state')?.textContent === '监测中'
    && document.getElementById('runtime-session-state').textContent === '等待游戏进程', null,
  'the monitor\'s lines read again', 20000);

  // The list read moments before the desktop ends is not shown as the present.
  await page.click('.nav-btn[data-page="optimize"]');
  await waitUntil(page, () => document.getElementById('optimization-notice').textContent.startsWith('系统状态已更新')
    && document.querySelectorAll('#page-optimize [data-opt-toggle]:not([disabled])').length > 0, null,
  'the optimize list with its switches', 30000);
  await page.click('.nav-btn[data-page="monitor"]');
  app.signal('SIGKILL');
  await app.exited;
  await page.click('.nav-btn[data-page="optimize"]');
  await linkShown(page, UNREACHABLE, 'the ended desktop is said');
  await waitUntil(page, (m) => document.getElementById('optimization-notice').textContent.includes(m), UNREACHABLE,
    'the optimize page says why it cannot read', 20000);
  assert.deepEqual(await page.$$eval('#page-optimize [data-opt-toggle]:not([disabled])', (list) => list.map((s) => s.dataset.optToggle)), []);
  assert.equal(await page.evaluate(() => document.getElementById('page-optimize').innerText.includes('系统状态已更新')), false);
  assert.equal(await rawText(page), null);
  await eachPageUnknown(page, UNREACHABLE);
}, { needsKova: true });

// A game the press adds, with its executable on the machine.
const ARENA = 'C:\\Games\\Arena\\Arena.exe';
const placeArena = (root) => {
  mkdirSync(join(root, 'Games', 'Arena'), { recursive: true });
  writeFileSync(join(root, 'Games', 'Arena', 'Arena.exe'), 'MZ');
};

test('link: a desktop that stops answering is seen within seconds; a press then is refused at once, and one on its way is not carried out when it wakes', async ({ open, startKova }) => {
  const { app, page } = await openAppOnOwnClock(open, (options) => startKova({ ...options, prepare: placeArena }));
  const asked = [];
  page.on('request', (r) => { if (r.url().includes('/__bridge/invoke/game_add')) asked.push(r.url()); });
  try {
    app.signal('SIGSTOP');
    // Pressed as the desktop stops: the call is on its way and nobody answers it.
    const sent = page.waitForRequest((r) => r.url().includes('/__bridge/invoke/game_add'), { timeout: 10000 });
    await page.evaluate((path) => {
      window.__pressed = window.invoke('game_add', { req: { name: 'Arena', exe_path: path } })
        .then(() => 'carried out', (e) => String(e));
    }, ARENA);
    await sent;
    // The page's clock moves a second at a time: the loss is said within a few of them,
    // where the stream's heartbeat alone would take a minute.
    let seconds = 0;
    for (; seconds < 10; seconds++) {
      if (await page.evaluate(() => !document.getElementById('kova-link-state').hidden)) break;
      await page.clock.fastForward(1000);
      await page.waitForFunction(() => !document.getElementById('kova-link-state').hidden, null, { timeout: 400 })
        .catch(() => {});
    }
    await linkShown(page, UNREACHABLE, 'the stopped desktop is said');
    assert.ok(seconds <= 8, `the loss took ${seconds} s of the page's time`);
    assert.equal(await page.evaluate(() => window.__pressed), UNREACHABLE, 'the press on its way is given up');
    // A press while the link is down is refused before anything is sent.
    assert.equal(await settles(page, () => window.invoke('game_add', { req: { name: 'Arena', exe_path: 'C:\\Games\\Arena\\Arena.exe' } })),
      UNREACHABLE);
    assert.equal(asked.length, 1, 'the refused press sent nothing');
  } finally {
    app.signal('SIGCONT');
  }
  await waitUntil(page, () => document.getElementById('kova-link-state').hidden, null, 'the desktop answers again', 30000);
  // Awake, the desktop carried out neither press.
  const games = await page.evaluate(() => window.invoke('game_list'));
  assert.deepEqual(games.map((g) => g.name), []);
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
