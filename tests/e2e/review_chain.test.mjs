// The capture-chain self-test: its running state, each outcome, the wait for a
// baseline task, and the clean-up latch that blocks the chain check and the game
// diagnostic until the page is reloaded.
import assert from 'node:assert/strict';
import { text, waitUntil } from './expect.mjs';
import {
  openCapture, redetect, chainReport, toned, callCount, residentWith, runningGame, dialogShown,
} from './frame_capture_fixture.mjs';

const test = globalThis.e2eTest;

const disabled = (page) => page.evaluate(() => Object.fromEntries(['btn-presentmon-conformance', 'btn-presentmon-capability',
  'btn-presentmon-diagnostic'].map((id) => [id, document.getElementById(id).disabled])));
const check = async (page, spec) => {
  const before = await callCount(page, 'measure_presentmon_conformance');
  await page.evaluate((s) => window.__fakeShell.answer('measure_presentmon_conformance', s), spec);
  await page.click('#btn-presentmon-conformance');
  await waitUntil(page, (n) => window.__fakeShell.callsOf('measure_presentmon_conformance').length > n
    && document.getElementById('btn-presentmon-conformance').textContent === '检查采集链路', before, 'the check ends');
};

test('review chain: running, passed, not passed, failed; a running baseline task comes first', async ({ open }) => {
  const { page } = await openCapture(open, {
    answers: { measure_presentmon_conformance: { held: true }, resident_status: residentWith([runningGame()]) },
  });
  assert.equal((await disabled(page))['btn-presentmon-conformance'], false);
  await page.click('#btn-presentmon-conformance');
  await waitUntil(page, () => window.__fakeShell.callsOf('measure_presentmon_conformance').length === 1, null, 'the check starts');
  assert.deepEqual(await toned(page, 'review-chain-state'), ['检查中…', 'progress']);
  assert.deepEqual(await toned(page, 'review-chain-summary'), ['链路检查中…', 'progress']);
  assert.equal(await text(page, '#btn-presentmon-conformance'), '检查中…');
  assert.equal(await text(page, '#presentmon-conformance-result'), '正在检查采集链路约 7 秒，等待帧事件与测试进程清理结果。');
  assert.equal(await page.evaluate(() => document.getElementById('presentmon-conformance-result').getAttribute('aria-busy')), 'true');
  assert.deepEqual(await disabled(page), { 'btn-presentmon-conformance': true, 'btn-presentmon-capability': true, 'btn-presentmon-diagnostic': true });
  await page.evaluate((r) => window.__fakeShell.release('measure_presentmon_conformance', { value: r }), chainReport());
  await waitUntil(page, () => document.getElementById('review-chain-state').textContent === '检查通过', null, 'passed');
  assert.deepEqual(await disabled(page), { 'btn-presentmon-conformance': false, 'btn-presentmon-capability': false, 'btn-presentmon-diagnostic': false });
  assert.equal(await page.evaluate(() => document.getElementById('presentmon-conformance-result').hasAttribute('aria-busy')), false);

  // Supported but no word on the clean-up: not passed, and checking again stays allowed.
  await check(page, { value: chainReport({ process_cleaned_up: undefined, sample_ratio: null }) });
  assert.deepEqual(await toned(page, 'review-chain-state'), ['检查未通过', 'error']);
  assert.equal((await disabled(page))['btn-presentmon-conformance'], false);
  await page.click('#review-chain-details');
  const rows = Object.fromEntries((await dialogShown(page)).rows);
  assert.equal(rows['样本比例'], '不可读');
  await page.keyboard.press('Escape');
  await check(page, { error: '探针启动失败' });
  assert.deepEqual(await toned(page, 'review-chain-state'), ['检查失败', 'error']);

  // A baseline task on the go: the check waits for it and sends nothing.
  assert.equal(await page.evaluate(() => window.baselineView.begin('timer')), true);
  const sent = await callCount(page, 'measure_presentmon_conformance');
  await page.click('#btn-presentmon-conformance');
  assert.deepEqual(await toned(page, 'review-chain-state'), ['请先完成基准检测任务', 'warning']);
  assert.equal(await callCount(page, 'measure_presentmon_conformance'), sent);
  await page.evaluate(() => window.baselineView.end('timer'));
});

test('review chain: a test process left behind blocks the check and the diagnostic until reload', async ({ open }) => {
  const { page } = await openCapture(open, { answers: { resident_status: residentWith([runningGame()]) } });
  assert.equal((await disabled(page))['btn-presentmon-diagnostic'], false);
  await check(page, { value: chainReport({ supported: false, process_cleaned_up: false, message: '测试进程仍在运行' }) });
  assert.deepEqual(await toned(page, 'review-chain-state'), ['清理失败', 'error']);
  // Detecting the components again does not lift the block.
  await redetect(page);
  assert.deepEqual(await disabled(page), { 'btn-presentmon-conformance': true, 'btn-presentmon-capability': false, 'btn-presentmon-diagnostic': true });
  assert.equal(await text(page, '#baseline-frame-note'), '测试进程清理失败，采集已阻断。');
  const sent = await callCount(page, 'measure_presentmon_conformance');
  await page.evaluate(() => document.getElementById('btn-presentmon-conformance').click());
  assert.equal(await callCount(page, 'measure_presentmon_conformance'), sent);
  // A reload starts clean.
  await page.reload();
  await waitUntil(page, () => typeof window.loadPage === 'function' && window.reviewView, null, 'the page scripts');
  await page.evaluate(() => window.loadPage('review'));
  await waitUntil(page, () => window.__fakeShell.callsOf('presentmon_installer_status').length > 0
    && !document.getElementById('btn-presentmon-conformance').disabled, null, 'the check offered again');
});

const chainStatus = (over = {}) => ({ running: false, finished_runs: 0, last_report: null, last_error: null, ...over });
const looks = (page) => callCount(page, 'presentmon_conformance_status');

test('review chain: a page opened while a check runs follows it to its end; one opened later shows the last kept', async ({ open }) => {
  // The check an earlier page started runs on in the back end.
  const { page } = await openCapture(open, { clock: true, answers: { presentmon_conformance_status: { sequence: [
    { value: chainStatus({ running: true }) }, { value: chainStatus({ running: true }) },
    { value: chainStatus({ finished_runs: 1, last_report: chainReport() }) }] } } });
  await waitUntil(page, () => document.getElementById('review-chain-state').textContent === '检查中…', null, 'the followed check');
  assert.equal((await disabled(page))['btn-presentmon-conformance'], true, 'a second start would only be refused');
  await page.clock.runFor(1000);
  await waitUntil(page, () => window.__fakeShell.callsOf('presentmon_conformance_status').length >= 2, null, 'a second look');
  assert.deepEqual(await toned(page, 'review-chain-state'), ['检查中…', 'progress']);
  await page.clock.runFor(1000);
  await waitUntil(page, () => document.getElementById('review-chain-state').textContent === '检查通过', null, 'the result');
  assert.match(await text(page, '#presentmon-conformance-result'), /412帧/);
  assert.equal((await disabled(page))['btn-presentmon-conformance'], false);
  assert.equal(await callCount(page, 'measure_presentmon_conformance'), 0);
  await page.clock.runFor(5000);
  assert.equal(await looks(page), 3, 'no look after the end');

  // A fresh page after the check shows what the back end kept at once; a clean-up
  // failure from before the page opened shows without blocking a new check.
  const cases = [
    [chainStatus({ finished_runs: 1, last_report: chainReport() }), '检查通过', false, '仅验证桌面测试链路，不证明所有游戏可采集或反作弊兼容。'],
    [chainStatus({ finished_runs: 2, last_error: '无法启动 D3D11 自检探针: denied' }), '检查失败', false, '仅验证桌面测试链路，不证明所有游戏可采集或反作弊兼容。'],
    [chainStatus({ finished_runs: 1, last_report: chainReport({ supported: false, process_cleaned_up: false }) }), '清理失败', false,
      '上次检查的测试进程清理失败；重新打开页面后可再次自检。'],
  ];
  for (const [kept, shown, blocked, note] of cases) {
    const later = (await openCapture(open, { answers: { presentmon_conformance_status: { value: kept } } })).page;
    await waitUntil(later, () => window.__fakeShell.callsOf('presentmon_conformance_status').length === 1, null, 'the status read');
    await waitUntil(later, (s) => document.getElementById('review-chain-state').textContent === s, shown, shown);
    assert.equal((await disabled(later))['btn-presentmon-conformance'], blocked, shown);
    assert.equal(await text(later, '#review-chain-note'), note, shown);
    if (kept.last_error) assert.match(await text(later, '#presentmon-conformance-result'), /无法启动 D3D11 自检探针: denied/);
  }
});

test('review chain: a start refused by a running check follows it, and its end replaces the refusal', async ({ open }) => {
  const busy = '已有帧性能采样正在进行，请等待其结束';
  const { page } = await openCapture(open, { clock: true, answers: {
    measure_presentmon_conformance: { error: busy },
    presentmon_conformance_status: { sequence: [{ value: chainStatus() }, { value: chainStatus({ running: true }) },
      { value: chainStatus({ finished_runs: 1, last_report: chainReport() }) }] } } });
  await waitUntil(page, () => window.__fakeShell.callsOf('presentmon_conformance_status').length === 1, null, 'the opening look');
  await page.click('#btn-presentmon-conformance');
  await waitUntil(page, () => window.__fakeShell.callsOf('presentmon_conformance_status').length === 2, null, 'the look after the refusal');
  assert.deepEqual(await toned(page, 'review-chain-state'), ['检查中…', 'progress']);
  await page.clock.runFor(1000);
  await waitUntil(page, () => document.getElementById('review-chain-state').textContent === '检查通过', null, 'the result');
  assert.notEqual(await text(page, '#review-notice'), busy);

  // Refused while a sampling holds the flag, no check runs: the refusal stays.
  await page.evaluate(() => window.__fakeShell.answer('presentmon_conformance_status', { value: {
    running: false, finished_runs: 1, last_report: null, last_error: 'older' } }));
  await page.click('#btn-presentmon-conformance');
  await waitUntil(page, () => window.__fakeShell.callsOf('presentmon_conformance_status').length === 4, null, 'the second look');
  await waitUntil(page, () => document.getElementById('review-chain-state').textContent === '检查失败', null, 'the refusal');
  assert.equal(await text(page, '#review-notice'), busy);
});
