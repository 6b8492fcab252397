// What the frame-capture controller makes of each component report: whether the
// official component may be offered, the installer message, and why the game
// diagnostic cannot run yet.
import assert from 'node:assert/strict';
import { text } from './expect.mjs';
import {
  openCapture, redetect, installer, absentCapability, capabilityReport, idleStatus, toned, callCount,
} from './frame_capture_fixture.mjs';

const test = globalThis.e2eTest;

const NOT_READY_FIX = '组件已安装但未就绪，请检查组件详情并使用官方安装程序修复。';
const UNVERIFIED = '检测到未验证版本，工具不会自动覆盖或降级。';

test('review capability: each report decides the offer, the installer message and the diagnostic reason', async ({ open }) => {
  const { page } = await openCapture(open, { answers: { measure_presentmon_capability: { value: absentCapability() } } });
  const cases = [
    { name: 'nothing present', report: absentCapability(), status: idleStatus({ message: '可下载固定版本。' }),
      message: '可下载固定版本。', download: '下载官方组件', panel: true, component: ['未就绪', 'warning'],
      version: '未发现', service: ['未安装', ''], reason: '未发现 PresentMon 组件。' },
    { name: 'nothing present, no status message', report: absentCapability({ message: '' }), status: idleStatus(),
      message: '仅下载固定版本官方组件，校验通过后才能安装。', download: '下载官方组件', panel: true,
      component: ['未就绪', 'warning'], version: '未发现', service: ['未安装', ''], reason: '请在资源基线中检查官方采集组件。' },
    { name: 'only the shared service', report: absentCapability({ service_installed: true, message: '共享服务未运行。' }),
      status: idleStatus({ message: '可下载固定版本。' }), message: NOT_READY_FIX, download: null, panel: true,
      component: ['未就绪', 'warning'], version: '未发现', service: ['已安装，未运行', ''], reason: '共享服务未运行。' },
    { name: 'service running but not ready', report: absentCapability({ service_installed: true, service_running: true }),
      status: idleStatus(), message: NOT_READY_FIX, download: null, panel: true, component: ['未就绪', 'warning'],
      version: '未发现', service: ['运行中', 'success'], reason: '未发现 PresentMon 组件。' },
    { name: 'an unverified version', report: absentCapability({ api_version: '2.3.0', version_verified: false }),
      status: idleStatus(), message: UNVERIFIED, download: null, panel: true, component: ['未就绪', 'warning'],
      version: '2.3.0 · 未验证', service: ['未安装', ''], reason: '未发现 PresentMon 组件。' },
    { name: 'ready without the API handshake', report: capabilityReport({ api_handshake: false }), status: idleStatus(),
      message: '仅下载固定版本官方组件，校验通过后才能安装。', download: null, panel: false, component: ['就绪', 'success'], version: '2.4.1 · 已验证',
      service: ['运行中', 'success'], reason: '游戏表现检测还需要 PresentMon Service/API 就绪，请在资源基线中检查服务连接。' },
  ];
  for (const c of cases) {
    await page.evaluate(([r, s]) => {
      window.__fakeShell.answer('measure_presentmon_capability', { value: r });
      window.__fakeShell.answer('presentmon_installer_status', { value: s });
    }, [c.report, c.status]);
    await redetect(page);
    const shown = await installer(page);
    assert.deepEqual(shown.message, [c.message, ''], c.name);
    assert.equal(shown.download, c.download, c.name);
    assert.equal(shown.panel, c.panel, c.name);
    assert.deepEqual(await toned(page, 'review-component-state'), c.component, c.name);
    assert.equal(await text(page, '#review-version-state'), c.version, c.name);
    assert.deepEqual(await toned(page, 'review-service-state'), c.service, c.name);
    assert.equal(await text(page, '#baseline-frame-note'), c.reason, c.name);
    assert.equal(await page.evaluate(() => document.getElementById('btn-presentmon-diagnostic').disabled), true, c.name);
  }
  // Ready and connected: the panel goes, the chain check and the diagnostic reason open up.
  await page.evaluate((r) => window.__fakeShell.answer('measure_presentmon_capability', { value: r }), capabilityReport());
  await redetect(page);
  assert.equal((await installer(page)).panel, false);
  assert.equal(await page.evaluate(() => document.getElementById('btn-presentmon-conformance').disabled), false);
  assert.equal(await text(page, '#btn-presentmon-capability'), '重新检测');
  assert.deepEqual(await toned(page, 'baseline-frame-state'), ['等待游戏运行', '']);
});

test('review capability: failed readings of the components and of the installer status', async ({ open }) => {
  const { page } = await openCapture(open, {
    answers: { measure_presentmon_capability: { error: '服务管理器拒绝访问' }, presentmon_installer_status: { value: idleStatus() } },
  });
  // No report: nothing may be offered, the panel stays for the message.
  assert.deepEqual(await installer(page), {
    panel: true, state: ['待下载', ''], message: ['组件状态尚未确认，暂不允许下载或安装。', ''], bar: null,
    download: null, cancel: null, install: null,
  });
  assert.deepEqual(await toned(page, 'review-component-state'), ['读取失败', 'error']);
  assert.equal(await text(page, '#baseline-frame-note'), '采集能力读取失败：服务管理器拒绝访问');
  assert.equal(await page.evaluate(() => document.getElementById('btn-presentmon-conformance').disabled), true);

  // The components read, the installer status not: the status is forgotten, download stays off.
  await page.evaluate((r) => {
    window.__fakeShell.answer('measure_presentmon_capability', { value: r });
    window.__fakeShell.answer('presentmon_installer_status', { error: '状态文件损坏' });
  }, absentCapability());
  await redetect(page);
  const shown = await installer(page);
  assert.deepEqual(shown.message, ['安装状态读取失败，请重新检测：状态文件损坏', 'error']);
  assert.equal(await page.evaluate(() => document.getElementById('btn-presentmon-download').disabled), true);
  // A game list that cannot be read says so on the baseline page.
  await page.evaluate(() => {
    window.__fakeShell.answer('presentmon_installer_status', { value: { phase: 'idle' } });
    window.__fakeShell.answer('resident_status', { error: '会话表不可读' });
  });
  await redetect(page);
  assert.deepEqual(await toned(page, 'baseline-notice'), ['游戏会话读取失败：会话表不可读', 'error']);
  assert.deepEqual(await page.$$eval('#presentmon-sample-game option', (o) => o.map((x) => [x.value, x.textContent])),
    [['', '会话读取失败']]);
  assert.equal(await text(page, '#baseline-game-state'), '游戏会话状态未知', 'no run is claimed, nor none');
  assert.equal((await installer(page)).download, '下载官方组件');
  assert.ok(await callCount(page, 'measure_presentmon_capability') >= 3);
});
