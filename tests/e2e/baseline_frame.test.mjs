// The game-performance column of the baseline page as the frame-diagnostic module
// drives it through window.baselineView: readiness, results, the clean-up latch,
// steps and rounds, running games and the tabbed details.
import assert from 'node:assert/strict';
import { text, waitUntil } from './expect.mjs';
import { openBaseline, frameReport, toned } from './baseline_fixture.mjs';

const test = globalThis.e2eTest;

const controls = (page) => page.evaluate(() => Object.fromEntries(['btn-timer-scan', 'btn-dpc-scan', 'btn-presentmon-diagnostic',
  'presentmon-sample-game', 'presentmon-sample-duration'].map((id) => [id, document.getElementById(id).disabled])));
const steps = (page) => page.evaluate(() => ['dpc', 'frame', 'repeat'].map((s) => {
  const li = document.getElementById('baseline-step-' + s);
  return (li.classList.contains('complete') ? 'done' : '-') + (li.getAttribute('aria-current') === 'step' ? ' current' : '');
}));
const run = (page, report) => page.evaluate((r) => {
  const view = window.baselineView;
  if (!view.begin('frame')) return false;
  view.frame(r);
  view.end('frame');
  return true;
}, report);
const grid = (page) => page.$$eval('#presentmon-diagnostic-result .stat',
  (stats) => stats.map((s) => [s.querySelector('span').textContent, s.querySelector('strong').textContent]));

test('baseline frame column: readiness, completed and limited runs, steps, rounds, then the clean-up latch', async ({ open }) => {
  const { page } = await openBaseline(open);
  // The frame-capture controller's first reading is refused here: the column says why.
  await waitUntil(page, () => document.getElementById('baseline-frame-note').textContent.startsWith('采集能力读取失败'), null,
    'the refused capability reading');
  assert.deepEqual(await toned(page, 'baseline-frame-state'), ['采集组件未就绪', '']);
  assert.equal(await text(page, '#baseline-frame-note'), '采集能力读取失败：Command measure_presentmon_capability not found');
  const readiness = [
    { args: [false, false, false, ''], state: '采集组件未就绪', note: '请在资源基线中检查官方采集组件。', disabled: true },
    { args: [false, true, false, '组件版本过旧'], state: '采集组件未就绪', note: '组件版本过旧', disabled: true },
    { args: [true, false, false, ''], state: '等待游戏运行', note: '关联只提供排查方向，不直接认定驱动为卡顿原因。', disabled: true },
    { args: [true, true, true, ''], state: '等待长帧采样', note: '关联只提供排查方向，不直接认定驱动为卡顿原因。', disabled: true },
    { args: [true, true, false, ''], state: '等待长帧采样', note: '关联只提供排查方向，不直接认定驱动为卡顿原因。', disabled: false },
  ];
  for (const r of readiness) {
    await page.evaluate((a) => window.baselineView.ready(...a), r.args);
    assert.deepEqual(await toned(page, 'baseline-frame-state'), [r.state, ''], JSON.stringify(r.args));
    assert.equal(await text(page, '#baseline-frame-note'), r.note, JSON.stringify(r.args));
    assert.equal((await controls(page))['btn-presentmon-diagnostic'], r.disabled, JSON.stringify(r.args));
  }
  // While a run is under way every start and both selects are off.
  assert.equal(await page.evaluate(() => window.baselineView.begin('frame')), true);
  assert.deepEqual(await toned(page, 'baseline-frame-state'), ['采集中', 'progress']);
  assert.deepEqual(await controls(page), { 'btn-timer-scan': true, 'btn-dpc-scan': true, 'btn-presentmon-diagnostic': true,
    'presentmon-sample-game': true, 'presentmon-sample-duration': true });
  assert.equal(await page.evaluate(() => window.baselineView.begin('timer')), false);
  await page.evaluate(() => window.baselineView.ready(true, true, false, ''));
  assert.deepEqual(await toned(page, 'baseline-frame-state'), ['采集中', 'progress']);
  await page.evaluate((r) => { window.baselineView.frame(r); window.baselineView.end('frame'); }, frameReport());
  assert.deepEqual(await grid(page), [['最长帧 / P99', '41.235 / 18.500 ms'], ['长帧事件 / P99.9', '4 / 33.250 ms']]);
  assert.deepEqual(await toned(page, 'baseline-frame-state'), ['采集完成', 'success']);
  assert.equal(await text(page, '#baseline-frame-note'), '候选：图形链路');
  assert.deepEqual(await toned(page, 'baseline-notice'), ['游戏表现采集完成，可查看详情或导出本次报告。', 'success']);
  assert.deepEqual(await steps(page), ['- current', 'done', '- current']);
  assert.equal(await text(page, '#baseline-session-count'), '本页记录 1 轮');
  assert.equal((await controls(page))['btn-presentmon-diagnostic'], false);
  // A finished run keeps its state through later readiness reports.
  await page.evaluate(() => window.baselineView.ready(false, false, false, ''));
  assert.deepEqual(await toned(page, 'baseline-frame-state'), ['采集完成', 'success']);

  const limited = [
    frameReport({ candidate_classification: { status: '证据不足' } }),
    frameReport({ system_correlation: { events_lost: 3 }, long_frame_incident_count: null, p999_frame_ms: Number.NaN }),
  ];
  for (const report of limited) {
    assert.equal(await run(page, report), true);
    assert.deepEqual(await toned(page, 'baseline-frame-state'), ['关联受限', 'warning']);
    assert.equal(await text(page, '#baseline-frame-note'), '本轮质量受限，请查看采集质量；不作为可靠重复关联。');
  }
  assert.deepEqual(await grid(page), [['最长帧 / P99', '41.235 / 18.500 ms'], ['长帧事件 / P99.9', '未获得 / 未获得 ms']]);
  assert.equal(await text(page, '#baseline-session-count'), '本页记录 3 轮');
  // Without a classification status the note keeps the general boundary.
  await run(page, frameReport({ candidate_classification: null }));
  assert.equal(await text(page, '#baseline-frame-note'), '关联只提供排查方向，不直接认定驱动为卡顿原因。');

  // A screening after runs: step 01 done, 02 done, 03 current.
  await page.click('#btn-dpc-scan');
  await page.waitForFunction(() => document.getElementById('baseline-dpc-state').textContent === '筛查完成');
  assert.deepEqual(await steps(page), ['done', 'done', '- current']);
  assert.equal(await text(page, '#baseline-session-count'), '本页记录 5 轮');

  // Residual files: clean-up failed; every task is blocked until reload.
  for (const report of [frameReport({ residual_csv_files: 2 })]) await run(page, report);
  assert.deepEqual(await toned(page, 'baseline-frame-state'), ['清理失败', 'error']);
  assert.equal(await text(page, '#baseline-frame-note'), '清理未通过，新任务已阻断；请保留诊断报告并检查残留。');
  assert.deepEqual(await toned(page, 'baseline-notice'), ['检测已返回，但清理未通过。', 'error']);
  await page.evaluate(() => window.baselineView.ready(true, true, false, ''));
  assert.deepEqual(await toned(page, 'baseline-frame-state'), ['清理失败', 'error']);
  assert.deepEqual(await controls(page), { 'btn-timer-scan': true, 'btn-dpc-scan': true, 'btn-presentmon-diagnostic': true,
    'presentmon-sample-game': false, 'presentmon-sample-duration': false });
  assert.deepEqual(await page.evaluate(() => ['timer', 'dpc', 'frame'].map((k) => window.baselineView.begin(k))), [false, false, false]);
  assert.equal(await page.evaluate(() => window.baselineView.isBusy()), true);
  await page.evaluate(() => document.getElementById('btn-timer-scan').click());
  assert.equal(await page.evaluate(() => window.__fakeShell.callsOf('timer_precision').filter((c) => c.args.request.action === 'scan').length), 0);
});

test('baseline frame column: a clean-up that never completed blocks; running games; tabbed details', async ({ open }) => {
  const { page } = await openBaseline(open);
  await page.evaluate(() => {
    const select = document.getElementById('presentmon-sample-game');
    select.add(new Option('游戏甲', '7'));
    select.value = '7';
  });
  const games = [
    [[{ id: 7, name: '游戏甲', process_name: 'a.exe', pid: 100 }, { id: 8, name: '', process_name: 'b.exe', pid: 200 }], '游戏甲 · PID 100 / b.exe · PID 200'],
    [[], '未发现运行中的已保存游戏'],
  ];
  for (const [list, line] of games) {
    await page.evaluate((l) => window.baselineView.games(l), list);
    assert.equal(await text(page, '#baseline-game-state'), line);
  }
  await page.evaluate(() => window.baselineView.ready(true, true, false, ''));
  assert.equal((await controls(page))['btn-presentmon-diagnostic'], false);

  await page.evaluate(() => window.baselineView.detailTabs([
    { key: 'summary', label: '概要', html: '<p class="tab-a">第一页</p>' },
    { key: 'windows', label: '长帧窗口', html: '<p class="tab-b">第二页</p>' },
  ], '长帧诊断详细信息'));
  await page.waitForSelector('#diagnostic-detail-modal[open]');
  const strip = () => page.$$eval('#baseline-detail-tabs button', (bs) => bs.map((b) => [b.textContent, b.getAttribute('aria-pressed')]));
  assert.deepEqual(await strip(), [['概要', 'true'], ['长帧窗口', 'false']]);
  assert.equal(await text(page, '#diagnostic-detail-content'), '第一页');
  assert.equal(await text(page, '#diagnostic-detail-title'), '长帧诊断详细信息');
  await page.click('#baseline-detail-tabs button:nth-child(2)');
  assert.deepEqual(await strip(), [['概要', 'false'], ['长帧窗口', 'true']]);
  assert.equal(await text(page, '#diagnostic-detail-content'), '第二页');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '长帧窗口');
  await page.keyboard.press('Escape');

  // The report never said its clean-up completed.
  await run(page, frameReport({ cleanup_completed: undefined }));
  assert.deepEqual(await toned(page, 'baseline-frame-state'), ['清理失败', 'error']);
  assert.equal((await controls(page))['btn-dpc-scan'], true);
});
