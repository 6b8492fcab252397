// A game-performance diagnostic an earlier page started: the page opened while it
// runs counts it on from where the back end says it stands, keeps its start
// disabled and shows how it ended; a page opened later shows the last report kept.
import assert from 'node:assert/strict';
import { text, waitUntil } from './expect.mjs';
import { openBaseline, frameReport, timerAnswers, toned } from './baseline_fixture.mjs';
import { openCapture, residentWith, runningGame } from './frame_capture_fixture.mjs';

const test = globalThis.e2eTest;

const diagnosticStatus = (over = {}) => ({ running: false, finished_runs: 0, last_report: null, last_error: null,
  duration_seconds: null, elapsed_ms: null, ...over });
const looks = (page) => page.evaluate(() => window.__fakeShell.callsOf('presentmon_diagnostic_status').length);

test('baseline frame: a page opened during a diagnostic counts it on and shows its failure; a later page shows the kept report', async ({ open }) => {
  const running = diagnosticStatus({ running: true, duration_seconds: 10, elapsed_ms: 9400 });
  const { page } = await openBaseline(open, { clock: true, answers: { presentmon_diagnostic_status: { sequence: [
    { value: running }, { value: running },
    { value: diagnosticStatus({ finished_runs: 1, last_error: 'Runtime 侧车结果接收超时' }) }] } } });
  await waitUntil(page, () => document.getElementById('baseline-frame-state').textContent === '采集中', null, 'the followed run');
  assert.equal(await page.isDisabled('#btn-presentmon-diagnostic'), true, 'a second start would only be refused');
  assert.equal(await text(page, '#btn-presentmon-diagnostic'), '诊断中 9 / 10 秒');
  assert.equal(await text(page, '#presentmon-diagnostic-result'), '正在记录官方短时 ETL：采集 10 秒，随后离线解析。请保持同一游戏场景。');
  await page.clock.runFor(1000);
  await waitUntil(page, () => window.__fakeShell.callsOf('presentmon_diagnostic_status').length >= 2, null, 'a second look');
  assert.equal(await text(page, '#btn-presentmon-diagnostic'), '诊断中 10 / 10 秒');
  await page.clock.runFor(1000);
  await waitUntil(page, () => document.getElementById('baseline-frame-state').textContent !== '采集中', null, 'the end');
  assert.deepEqual(await toned(page, 'baseline-frame-state'), ['采集失败', 'error']);
  assert.equal(await text(page, '#presentmon-diagnostic-result'), '卡顿原因诊断失败：Runtime 侧车结果接收超时');
  assert.equal(await text(page, '#baseline-notice'), '游戏表现检测失败：Runtime 侧车结果接收超时');
  assert.equal(await text(page, '#btn-presentmon-diagnostic'), '开始检测游戏表现');
  assert.equal(await page.isDisabled('#btn-presentmon-details'), true);
  await page.clock.runFor(5000);
  assert.equal(await looks(page), 3, 'no look after the end');

  // A fresh page after a run shows its kept report as its own; after a failure, nothing.
  for (const [kept, details] of [[diagnosticStatus({ finished_runs: 1, last_report: frameReport() }), true],
    [diagnosticStatus({ finished_runs: 1, last_error: 'Runtime 侧车结果接收超时' }), false]]) {
    const later = (await openBaseline(open, { answers: { presentmon_diagnostic_status: { value: kept } } })).page;
    await waitUntil(later, () => window.__fakeShell.callsOf('presentmon_diagnostic_status').length === 1, null, 'the status read');
    if (details) {
      await waitUntil(later, () => !document.getElementById('btn-presentmon-details').disabled, null, 'the kept report');
      assert.deepEqual(await toned(later, 'baseline-frame-state'), ['采集完成', 'success']);
      assert.equal(await later.$eval('#presentmon-diagnostic-result .stat strong', (s) => s.textContent), '41.235 / 18.500 ms');
    } else {
      assert.notEqual(await text(later, '#baseline-frame-state'), '采集失败');
      assert.equal(await later.isDisabled('#btn-presentmon-details'), true);
    }
  }
});

test('baseline frame: a start refused by a diagnostic of another page follows that one; another refusal stays', async ({ open }) => {
  const busy = '已有帧性能采样正在进行，请等待其结束';
  const cases = [
    ['a diagnostic runs', diagnosticStatus({ running: true, duration_seconds: 15, elapsed_ms: 2000 }), true],
    // A chain check or a sampling holds the flag: the kept report of an earlier run is not this answer.
    ['another measurement runs', diagnosticStatus({ finished_runs: 1, last_report: frameReport() }), false],
  ];
  for (const [name, status, follows] of cases) {
    const { page } = await openCapture(open, { pageName: 'baseline', clock: true, answers: {
      timer_precision: timerAnswers(), resident_status: residentWith([runningGame()]),
      presentmon_diagnostic_status: { sequence: [{ value: diagnosticStatus() }, { value: status }] },
      measure_presentmon_diagnostic: { error: busy } } });
    await waitUntil(page, () => !document.getElementById('btn-presentmon-diagnostic').disabled, null, `the diagnostic ready: ${name}`);
    await page.click('#btn-presentmon-diagnostic');
    await waitUntil(page, () => window.__fakeShell.callsOf('presentmon_diagnostic_status').length === 2, null, `the look: ${name}`);
    if (!follows) {
      await waitUntil(page, () => document.getElementById('baseline-frame-state').textContent === '采集失败', null, name);
      assert.equal(await text(page, '#presentmon-diagnostic-result'), '卡顿原因诊断失败：' + busy, name);
      assert.equal(await page.isDisabled('#btn-presentmon-details'), true, name);
      continue;
    }
    await waitUntil(page, () => document.getElementById('baseline-frame-state').textContent === '采集中', null, name);
    assert.equal(await text(page, '#btn-presentmon-diagnostic'), '诊断中 2 / 15 秒', name);
    assert.equal(await page.isDisabled('#btn-presentmon-diagnostic'), true, name);
  }
});
