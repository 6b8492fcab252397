// The official component's installer as the controller drives it: phases and their
// labels, the progress bar, which button is offered when, the confirmation that names
// the checks, and polling that runs only while the review or baseline page is shown.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';
import {
  openCapture, redetect, installer, absentCapability, capabilityReport, idleStatus, installerStatus, dialogShown,
  callCount,
} from './frame_capture_fixture.mjs';

const test = globalThis.e2eTest;

const setStatus = (page, spec) => page.evaluate((s) => window.__fakeShell.answer('presentmon_installer_status', s), spec);
const poll = async (page, spec, ms = 500) => {
  await setStatus(page, spec);
  await page.clock.runFor(ms);
};

test('review installer: download, verification, install after the confirmation, then a new detection', async ({ open }) => {
  const { page } = await openCapture(open, {
    clock: true,
    answers: {
      measure_presentmon_capability: { value: absentCapability() },
      presentmon_installer_status: { value: idleStatus() },
      presentmon_installer_download: { value: idleStatus({ phase: 'starting_download', progress_percent: null, message: '正在连接发布服务器' }) },
    },
  });
  assert.deepEqual(await installer(page), {
    panel: true, state: ['待下载', ''], message: ['仅下载固定版本官方组件，校验通过后才能安装。', ''], bar: null,
    download: '下载官方组件', cancel: null, install: null,
  });
  await page.click('#btn-presentmon-download');
  await waitUntil(page, () => document.getElementById('review-install-state').textContent === '准备下载', null, 'the download starts');
  assert.deepEqual(await installer(page), {
    panel: true, state: ['准备下载', 'progress'], message: ['正在连接发布服务器', 'progress'], bar: 0,
    download: null, cancel: '取消下载', install: null,
  });
  // Polled every 500 ms while busy; the bar is clamped and has no value while verifying.
  const busy = [
    [{ phase: 'downloading', progress_percent: 42.5 }, '下载中', 42.5],
    [{ phase: 'downloading', progress_percent: 140 }, '下载中', 100],
    [{ phase: 'downloading', progress_percent: 'half' }, '下载中', 0],
    [{ phase: 'verifying_package', progress_percent: 100 }, '校验中', 'indeterminate'],
  ];
  for (const [over, label, bar] of busy) {
    await poll(page, { value: idleStatus({ message: '进行中', ...over }) });
    const shown = await installer(page);
    assert.deepEqual([shown.state, shown.bar], [[label, 'progress'], bar], JSON.stringify(over));
    assert.equal(shown.cancel, over.phase === 'downloading' ? '取消下载' : null);
    assert.equal(shown.download, null);
  }
  // Downloaded with a hash but no signature: offered, never installable; polling ends.
  await poll(page, { value: installerStatus({ signature_verified: false }) });
  assert.deepEqual(await installer(page), {
    panel: true, state: ['待安装', ''], message: ['官方组件已下载并通过校验。', ''], bar: null,
    download: null, cancel: null, install: '安装组件 (disabled)',
  });
  const reads = await callCount(page, 'presentmon_installer_status');
  await page.clock.runFor(3000);
  assert.equal(await callCount(page, 'presentmon_installer_status'), reads);

  await setStatus(page, { value: installerStatus() });
  await redetect(page);
  assert.equal((await installer(page)).install, '安装组件');
  // Escape on the confirmation says no and sends nothing.
  await page.click('#btn-presentmon-install');
  await page.waitForSelector('#review-dialog[open]');
  assert.deepEqual(await dialogShown(page), {
    open: true, title: '安装官方组件',
    rows: [['固定版本', '2.4.1'], ['安装包', 'C:\\ProgramData\\Kova\\PresentMon-v2.4.1.msi'], ['SHA256', '已验证'], ['数字签名', '已验证']],
    buttons: ['取消', '打开官方安装程序'],
  });
  await page.keyboard.press('Escape');
  await waitUntil(page, () => !document.getElementById('btn-presentmon-install').disabled, null, 'the install button again');
  assert.equal(await callCount(page, 'presentmon_installer_install'), 0);

  await page.evaluate((s) => window.__fakeShell.answer('presentmon_installer_install', { value: s }),
    installerStatus({ phase: 'installing', message: '官方安装程序已打开' }));
  await page.click('#btn-presentmon-install');
  await page.click('#review-confirm-install');
  await waitUntil(page, () => document.getElementById('review-install-state').textContent === '安装中', null, 'installing');
  assert.deepEqual(await installer(page), {
    panel: true, state: ['安装中', 'progress'], message: ['官方安装程序已打开', 'progress'], bar: 'indeterminate',
    download: null, cancel: null, install: null,
  });
  // Installed: polling stops and the components are read again, now ready.
  const detections = await callCount(page, 'measure_presentmon_capability');
  await page.evaluate((r) => window.__fakeShell.answer('measure_presentmon_capability', { value: r }), capabilityReport());
  await poll(page, { value: installerStatus({ phase: 'installed', message: '' }) });
  await waitUntil(page, (n) => window.__fakeShell.callsOf('measure_presentmon_capability').length === n + 1
    && !document.getElementById('presentmon-capability-result').hasAttribute('aria-busy'), detections, 'the new detection');
  const after = await installer(page);
  assert.deepEqual([after.panel, after.state], [false, ['安装完成', '']]);
  assert.equal(await page.evaluate(() => document.getElementById('review-component-state').textContent), '就绪');
  const settledReads = await callCount(page, 'presentmon_installer_status');
  await page.clock.runFor(2000);
  assert.equal(await callCount(page, 'presentmon_installer_status'), settledReads);
});

test('review installer: failures, cancel, error and unknown phases; polling only while a capture page is shown', async ({ open }) => {
  const { page } = await openCapture(open, {
    clock: true,
    answers: {
      measure_presentmon_capability: { value: absentCapability() },
      presentmon_installer_status: { value: idleStatus() },
      presentmon_installer_download: { error: '发布服务器不可达' },
      presentmon_installer_cancel: { value: null },
    },
  });
  await page.click('#btn-presentmon-download');
  await waitUntil(page, () => document.getElementById('presentmon-installer-message').textContent.startsWith('下载启动失败'),
    null, 'the failed start');
  assert.deepEqual((await installer(page)).message, ['下载启动失败：发布服务器不可达', 'error']);
  assert.equal(await page.evaluate(() => document.getElementById('btn-presentmon-download').disabled), false);

  const downloading = { value: idleStatus({ phase: 'downloading', progress_percent: 10 }) };
  await page.evaluate((s) => window.__fakeShell.answer('presentmon_installer_download', s), downloading);
  await setStatus(page, downloading);
  await page.click('#btn-presentmon-download');
  await waitUntil(page, () => document.getElementById('review-install-state').textContent === '下载中', null, 'downloading');
  // Leaving both capture pages stops the reads; coming back reads at once and polls again.
  const reads = () => callCount(page, 'presentmon_installer_status');
  await page.evaluate(() => window.loadPage('power-plan'));
  await page.clock.runFor(100);
  const left = await reads();
  await page.clock.runFor(3000);
  assert.equal(await reads(), left);
  // Back on the review page with a failing read: the notice says so, and polling goes on.
  await setStatus(page, { error: '状态文件被占用' });
  await page.evaluate(() => window.loadPage('review'));
  await page.clock.runFor(100);
  assert.equal(await reads(), left + 1);
  assert.equal(await page.evaluate(() => document.getElementById('review-notice').textContent), '安装状态同步失败：状态文件被占用');
  await page.clock.runFor(500);
  assert.equal(await reads(), left + 2);
  assert.deepEqual((await installer(page)).message, ['状态读取失败：状态文件被占用', 'error']);
  // A read still in flight is not repeated by the next ticks.
  await page.evaluate(() => window.loadPage('baseline'));
  await setStatus(page, { held: true });
  await page.clock.runFor(1600);
  const inFlight = await reads();
  await page.clock.runFor(1500);
  assert.equal(await reads(), inFlight);
  await page.evaluate((s) => window.__fakeShell.release('presentmon_installer_status', s), downloading);
  await setStatus(page, downloading);
  await page.clock.runFor(1000);
  assert.equal(await reads(), inFlight + 2);

  await setStatus(page, { value: idleStatus({ phase: 'cancelled', message: '下载已取消' }) });
  await page.evaluate(() => window.loadPage('review'));
  await page.click('#btn-presentmon-cancel');
  await waitUntil(page, () => document.getElementById('review-install-state').textContent === '已取消', null, 'cancelled');
  assert.deepEqual(await installer(page), {
    panel: true, state: ['已取消', ''], message: ['下载已取消', ''], bar: null, download: '重新下载', cancel: null, install: null,
  });
  const ended = [
    [idleStatus({ phase: 'error', message: 'SHA256 不匹配' }), ['操作失败', 'error'], ['SHA256 不匹配', 'error'], '重新下载'],
    [idleStatus({ phase: 'paused' }), ['状态未知', ''], ['仅下载固定版本官方组件，校验通过后才能安装。', ''], '下载官方组件'],
  ];
  for (const [status, state, message, download] of ended) {
    await setStatus(page, { value: status });
    await redetect(page);
    const shown = await installer(page);
    assert.deepEqual([shown.state, shown.message, shown.download], [state, message, download], status.phase);
  }
});

test('review installer: a declined install confirmation gives the focus back to the install button', async ({ open }) => {
  const { page } = await openCapture(open, { clock: true, answers: {
    measure_presentmon_capability: { value: absentCapability() }, presentmon_installer_status: { value: installerStatus() } } });
  await waitUntil(page, () => !document.getElementById('btn-presentmon-install').hidden
    && !document.getElementById('btn-presentmon-install').disabled, null, 'the install button');
  for (const decline of [() => page.click('#review-dialog button:text-is("取消")'), () => page.keyboard.press('Escape')]) {
    await page.focus('#btn-presentmon-install');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#review-dialog[open]');
    await decline();
    await waitUntil(page, () => document.activeElement?.id === 'btn-presentmon-install', null, 'the focus back on the install button');
    assert.equal(await page.isVisible('#review-dialog'), false);
  }
  assert.equal(await callCount(page, 'presentmon_installer_install'), 0);
});
