// The real executable's pages when the desktop stops answering and comes back, as a
// user meets it: a dialog open on the optimize page through the freeze and the return,
// and the monitor's telemetry label during the silence.
import assert from 'node:assert/strict';
import { waitUntil, text } from './expect.mjs';
import { freezeUntilLinkLost, openAppOnOwnClock } from './real_app.mjs';

const test = globalThis.e2eTest;

const UNREACHABLE = '无法连接 Kova 桌面程序：它已退出或没有响应';
const enabledSwitches = (page) => page.$$eval('#page-optimize [data-opt-toggle]:not([disabled])', (list) => list.length);

test('link: the optimize list is read again once a dialog open through a freeze closes; the telemetry label counts the silence', async ({ open, startKova }) => {
  const { app, page } = await openAppOnOwnClock(open, startKova);
  await page.click('.nav-btn[data-page="optimize"]');
  await waitUntil(page, () => document.getElementById('optimization-notice').textContent.startsWith('系统状态已更新'), null,
    'the optimize list', 30000);
  const switches = await enabledSwitches(page);
  assert.ok(switches > 1, `${switches} switches`);
  await page.click('#tweak-list-container [data-tweak-id="pointer_accel_off"] [data-opt-detail]');
  await page.waitForSelector('#optimization-dialog[open]');

  try {
    await freezeUntilLinkLost(app, page);
    await waitUntil(page, (m) => document.getElementById('optimization-notice').textContent === m, UNREACHABLE,
      'the optimize page says it cannot reach the desktop');
    assert.equal(await enabledSwitches(page), 0);
    // The monitor's label counts the whole silence: a minute at least has gone by.
    await page.evaluate(() => window.loadPage('monitor'));
    await waitUntil(page, () => /^[1-9]\d* 分钟未收到新采样$/.test(document.getElementById('runtime-cpu-sample-state').textContent),
      null, 'the silence counted on the monitor');
    await page.evaluate(() => window.loadPage('optimize'));
  } finally {
    app.signal('SIGCONT');
  }
  await waitUntil(page, () => document.getElementById('kova-link-state').hidden, null, 'the desktop answers again', 30000);
  assert.equal(await text(page, '#optimization-notice'), UNREACHABLE, 'no read while the dialog is open');
  await page.keyboard.press('Escape');
  await waitUntil(page, (n) => document.getElementById('optimization-notice').textContent.startsWith('系统状态已更新')
    && document.querySelectorAll('#page-optimize [data-opt-toggle]:not([disabled])').length === n, switches,
  'the list read again with every switch offered', 30000);
}, { needsKova: true });
