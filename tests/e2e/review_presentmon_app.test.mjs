// The frame-capture card on the real executable and its simulated machine, which
// starts without any part of PresentMon: the page offers the official component,
// downloads and verifies it, installs it after the confirmation, reads the components
// again as ready, and the capture-chain check passes.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { waitUntil, text } from './expect.mjs';
import { machineControl } from './harness.mjs';
import { openRealApp } from './real_app.mjs';

const test = globalThis.e2eTest;
const OURS = ['measure_presentmon_capability', 'presentmon_installer_status', 'presentmon_installer_download',
  'presentmon_installer_install', 'measure_presentmon_conformance', 'resident_status'];

test('review presentmon on the simulated machine: download, install, ready, chain check passes', async ({ open, startKova, out }) => {
  const { app, page, refusals } = await openRealApp(open, startKova);
  await page.click('.nav-btn[data-page="review"]');
  await waitUntil(page, () => !document.getElementById('btn-presentmon-download').hidden, null, 'the offer of the component', 30000);
  assert.equal(await text(page, '#review-component-state'), '未就绪');
  assert.equal(await text(page, '#review-version-state'), '未发现');
  assert.equal(await text(page, '#review-install-state'), '待下载');
  await page.locator('#presentmon-installer-panel').scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(out, 'review-presentmon-offer-1440x900.png') });

  // A release site that sends no length, slowly: the bar runs without a share and the
  // line counts what has arrived.
  await machineControl(app.url)({ op: 'release_server', content_length: false, piece_bytes: 65536, pause_ms: 300 });
  await page.click('#btn-presentmon-download');
  await waitUntil(page, () => /^已接收 [1-9][\d.]* KB · 大小未知$/.test(document.getElementById('presentmon-progress-bytes').textContent),
    null, 'the bytes received', 30000);
  assert.deepEqual(await page.evaluate(() => {
    const bar = document.getElementById('presentmon-progress-bar');
    return [document.getElementById('review-install-state').textContent, bar.hidden, bar.hasAttribute('value'),
      document.getElementById('presentmon-progress-bytes').hidden];
  }), ['下载中', false, false, false]);
  await waitUntil(page, () => ['待安装', '操作失败'].includes(document.getElementById('review-install-state').textContent), null,
    'the download and its checks end', 120000);
  assert.equal(await text(page, '#review-install-state'), '待安装', await text(page, '#presentmon-installer-message'));
  assert.equal(await page.isEnabled('#btn-presentmon-install'), true);
  await page.click('#btn-presentmon-install');
  await page.waitForSelector('#review-dialog[open]');
  const rows = await page.$$eval('#review-dialog .details-row', (list) => list.map((r) => [r.querySelector('dt').textContent, r.querySelector('dd').textContent]));
  assert.deepEqual(rows.filter(([label]) => ['SHA256', '数字签名'].includes(label)), [['SHA256', '已验证'], ['数字签名', '已验证']]);
  await page.click('#review-confirm-install');
  await waitUntil(page, () => document.getElementById('review-component-state').textContent === '就绪'
    && !document.getElementById('presentmon-capability-result').hasAttribute('aria-busy'), null, 'the components ready', 120000);
  assert.equal(await text(page, '#review-install-state'), '安装完成');
  assert.equal(await page.isHidden('#presentmon-installer-panel'), true);
  assert.match(await text(page, '#review-version-state'), / · 已验证$/);
  await page.evaluate(() => document.getElementById('card-presentmon-capability').scrollIntoView({ block: 'start' }));
  await page.screenshot({ path: join(out, 'review-presentmon-1440x900.png') });

  // The check's probe presents on the host's real time: on a machine loaded by the other
  // suites it can fall short of the frame rate the verdict asks for, or the console can
  // outlast its deadline. Such a check (frames counted but out of range, or the deadline
  // passed, the probe cleaned up) gets one more attempt, said on the output; any other
  // failure, or a second one, fails the test.
  const chainCheck = async () => {
    const answered = page.waitForResponse((r) => r.url().endsWith('/__bridge/invoke/measure_presentmon_conformance'),
      { timeout: 60000 });
    await page.click('#btn-presentmon-conformance');
    await answered;
    await waitUntil(page, () => !['检查中…', '尚未检查'].includes(document.getElementById('review-chain-state').textContent),
      null, 'the chain check ends', 60000);
    return text(page, '#review-chain-state');
  };
  if (await chainCheck() !== '检查通过') {
    const { last_report: report } = await page.evaluate(() => window.invoke('presentmon_conformance_status'));
    const timing = report && report.process_cleaned_up === true
      && (report.official_etw_status.startsWith('通过：') || report.official_etw_status.includes('安全截止'));
    assert.ok(timing, `the chain check failed: ${JSON.stringify(report)}`);
    console.log(`review presentmon: the chain check fell short on this machine's timing (${report.official_etw_status}); `
      + 'a second attempt');
    await chainCheck();
  }
  assert.equal(await text(page, '#review-chain-state'), '检查通过', await text(page, '#presentmon-conformance-result'));
  assert.equal(await page.isEnabled('#btn-presentmon-conformance'), true);
  await page.setViewportSize({ width: 1180, height: 760 });
  await page.locator('#card-presentmon-capability').scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(out, 'review-presentmon-1180x760.png') });
  for (const [name, body] of refusals) assert.ok(!OURS.includes(name), `refused ${name}: ${body}`);
}, { needsKova: true });
