// The baseline page's first readings: the timer configuration with its snapshot
// fallback, the Sleep(1) baseline, their failures, and answers of an ended login.
import assert from 'node:assert/strict';
import { waitUntil, text } from './expect.mjs';
import { openBaseline, timerConfig, sleepBaseline, toned } from './baseline_fixture.mjs';

const test = globalThis.e2eTest;

test('baseline first readings: both failing, then read again on the next trigger; snapshot fallback and 149 samples', async ({ open }) => {
  const failing = await openBaseline(open, {
    timer: { config: { error: '配置不可读' }, snapshot: { error: '快照不可读' }, sleep_baseline: { error: '采样被拒绝' } },
  });
  let page = failing.page;
  assert.equal(await text(page, '#timer-current'), '读取失败');
  assert.equal(await text(page, '#timer-baseline'), '读取失败');
  assert.equal(await text(page, '#baseline-sleep-note'), '缺失数据不记为零');
  // The Sleep(1) failure is the last notice written.
  assert.deepEqual(await toned(page, 'baseline-notice'), ['Sleep(1) 基线读取失败：采样被拒绝', 'error']);
  assert.equal(await text(page, '#timer-optimal'), '未扫描');
  // The failed readings are not marked as done: the next trigger reads again.
  await page.evaluate(() => {
    window.__fakeShell.answer('timer_precision', { route: 'request.action', routes: {
      config: { value: { enabled: true, target_ms: 0.5, source: 'custom', current_ms: 0.5, owned_ms: 0.5 } },
      sleep_baseline: { value: { median_delta_ms: 0.0871, stdev_ms: 0.01, max_delta_ms: 0.3 } },
    } });
    window.dispatchEvent(new Event('account-status-changed'));
  });
  await waitUntil(page, () => document.getElementById('timer-baseline').textContent !== '读取失败', null, 'the second reading');
  assert.equal(await text(page, '#timer-current'), '0.500ms');
  assert.equal(await text(page, '#timer-optimal'), '0.5000ms');
  assert.equal(await text(page, '#timer-optimal-label'), '当前保存请求值');
  assert.equal(await text(page, '#baseline-target-note'), '已应用 · 已保存参数，平台范围需本次扫描确认');
  // No sample count: 149.
  assert.equal(await text(page, '#baseline-sleep-note'), '149 个样本 · 本机测量');
  assert.equal(await page.getAttribute('#timer-baseline', 'title'), '149 个样本的超时中位数 · 标准差 0.010 ms · 最大 0.300 ms');
  assert.equal(await text(page, '#system-status'), '就绪');
  // Read once per login session: a further trigger asks nothing.
  const asked = await page.evaluate(() => window.__fakeShell.callsOf('timer_precision').length);
  await page.evaluate(() => window.dispatchEvent(new Event('account-startup-ready')));
  await page.evaluate(() => window.loadPage('baseline'));
  assert.equal(await page.evaluate(() => window.__fakeShell.callsOf('timer_precision').length), asked);
  await failing.close();

  const fallback = await openBaseline(open, {
    timer: { config: { error: '配置不可读' }, sleep_baseline: { value: sleepBaseline({ sample_count: 0, stdev_ms: null }) } },
  });
  page = fallback.page;
  assert.equal(await text(page, '#timer-current'), '15.625ms');
  assert.equal(await text(page, '#timer-optimal'), '未扫描');
  assert.equal(await text(page, '#baseline-target-note'), '扫描后显示稳定平台与复核结果');
  assert.equal(await text(page, '#timer-baseline'), '0.512ms');
  assert.equal(await page.getAttribute('#timer-baseline', 'title'), '149 个样本的超时中位数 · 标准差 - · 最大 1.988 ms');
  assert.deepEqual(
    (await page.evaluate(() => window.__fakeShell.callsOf('timer_precision').map((c) => c.args.request.action))),
    ['config', 'snapshot', 'sleep_baseline']);
});

test('baseline timer configuration: the stable value, the applied note on both sides of 0.0001, absent targets', async ({ open }) => {
  const { page } = await openBaseline(open);
  const cases = [
    { config: timerConfig({ enabled: true, target_ms: 0.5, owned_ms: 0.49995 }), value: '0.5000ms', note: '已应用', copy: '0.5000' },
    { config: timerConfig({ enabled: true, target_ms: 0.5, owned_ms: 0.5002 }), value: '0.5000ms', note: '启用待回读', copy: '0.5000' },
    { config: timerConfig({ enabled: true, target_ms: 0.5, owned_ms: null }), value: '0.5000ms', note: '启用待回读', copy: '0.5000' },
    { config: timerConfig({ enabled: false, target_ms: 0.75, owned_ms: 0.75 }), value: '0.7500ms', note: '尚未应用', copy: '0.7500' },
    { config: timerConfig({ source: 'custom', target_ms: 1.25 }), value: '1.2500ms', note: '尚未应用', copy: '1.2500',
      label: '当前保存请求值' },
  ];
  for (const c of cases) {
    const seen = await page.evaluate((config) => {
      window.refreshTimerSummary(config);
      const copy = document.getElementById('btn-copy-timer-optimal');
      return {
        value: document.getElementById('timer-optimal').textContent,
        note: document.getElementById('baseline-target-note').textContent,
        label: document.getElementById('timer-optimal-label').textContent,
        copy: copy.dataset.value, disabled: copy.disabled,
      };
    }, c.config);
    const where = JSON.stringify(c.config);
    assert.equal(seen.value, c.value, where);
    assert.equal(seen.note, c.note + ' · 已保存参数，平台范围需本次扫描确认', where);
    assert.equal(seen.label, c.label || '本机稳定请求值', where);
    assert.equal(seen.copy, c.copy, where);
    assert.equal(seen.disabled, false, where);
  }
  // A target that is absent, not finite, zero or negative changes only the current precision.
  for (const target of [undefined, null, 'NaN', 0, -0.5]) {
    const seen = await page.evaluate((t) => {
      window.refreshTimerSummary({ current_ms: 1.0009, target_ms: t === 'NaN' ? Number.NaN : t, enabled: true, owned_ms: 9 });
      return [document.getElementById('timer-current').textContent, document.getElementById('timer-optimal').textContent,
        document.getElementById('baseline-target-note').textContent];
    }, target);
    assert.deepEqual(seen, ['1.001ms', '1.2500ms', '尚未应用 · 已保存参数，平台范围需本次扫描确认'], String(target));
  }
  // An empty argument does nothing.
  await page.evaluate(() => window.refreshTimerSummary(null));
  assert.equal(await text(page, '#timer-current'), '1.001ms');
});

test('baseline first readings: answers that arrive after the login session changed are dropped', async ({ open }) => {
  const { page } = await openBaseline(open, {
    settle: false,
    timer: { config: { sequence: [{ held: true }, { value: timerConfig({ current_ms: 1, target_ms: 1.5 }) }] } },
    beforeScripts: () => {
      window.__generation = 1;
      window.accountAccess = Object.freeze({
        getStatus: () => null, isReady: () => true, whenReady: () => Promise.resolve(),
        getSessionGeneration: () => window.__generation, open: () => {}, refresh: () => Promise.resolve(null),
      });
      document.addEventListener('DOMContentLoaded', () => window.dispatchEvent(new Event('account-startup-ready')));
    },
  });
  await waitUntil(page, () => window.__fakeShell.callsOf('timer_precision').length === 1, null, 'the first config call');
  await page.evaluate(() => {
    window.__generation = 2;
    window.__fakeShell.release('timer_precision', { value: { current_ms: 9.999, target_ms: 9.5, enabled: false } });
  });
  await waitUntil(page, () => document.getElementById('timer-baseline').textContent !== '读取中', null, 'the new session reads');
  assert.equal(await text(page, '#timer-current'), '1.000ms');
  assert.equal(await text(page, '#timer-optimal'), '1.5000ms');
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.callsOf('timer_precision').map((c) => c.args.request.action)),
    ['config', 'config', 'sleep_baseline']);
});
