// The baseline page's interrupt screening: capture contexts, its summary and driver
// details, failures, and the automatic save of the baseline.
import assert from 'node:assert/strict';
import { waitUntil, text } from './expect.mjs';
import { openBaseline, dpcReport, emptyDpcReport, scanResult, toned } from './baseline_fixture.mjs';

const test = globalThis.e2eTest;

// One screening: the running saved games at its start and at its end, and the
// back end's answer, given while the command is held.
const HELD = { measure_dpc_isr: { held: true } };
const screen = async (page, { start = [], end = start, answer = { value: dpcReport() } } = {}) => {
  await page.evaluate((g) => {
    window.__games = g;
    window.getCurrentRunningGames = () => window.__games;
  }, start);
  const before = await page.evaluate(() => window.__fakeShell.callsOf('measure_dpc_isr').length);
  await page.click('#btn-dpc-scan');
  await waitUntil(page, (n) => window.__fakeShell.callsOf('measure_dpc_isr').length > n, before, 'the screening starts');
  await page.evaluate(([g, a]) => {
    window.__games = g;
    window.__fakeShell.release('measure_dpc_isr', a);
  }, [end, answer]);
  await waitUntil(page, () => !document.getElementById('btn-dpc-scan').disabled, null, 'the screening ends');
};

const summary = (page) => page.$$eval('#dpc-summary .stat',
  (stats) => stats.map((s) => [s.querySelector('span').textContent, s.querySelector('strong').textContent]));

const details = async (page) => {
  await page.click('#btn-dpc-details');
  await page.waitForSelector('#diagnostic-detail-modal[open]');
  const seen = await page.evaluate(() => {
    const body = document.getElementById('diagnostic-detail-content');
    const tables = [...body.querySelectorAll('table')].map((t) => [...t.querySelectorAll('tbody tr')]
      .map((tr) => [...tr.cells].map((c) => c.textContent)));
    return {
      title: document.getElementById('diagnostic-detail-title').textContent,
      context: body.querySelector('.details dd')?.textContent ?? null,
      headings: [...body.querySelectorAll('h3')].map((h) => h.textContent),
      tables, advice: body.querySelector('h3:nth-of-type(3) + p')?.textContent,
      boundary: body.querySelector('.boundary')?.textContent,
      columns: [...body.querySelectorAll('table')[0].querySelectorAll('th')].map((th) => th.textContent),
    };
  });
  await page.keyboard.press('Escape');
  return seen;
};

const GENERIC = '通用方向：记录驱动版本，保持同一场景重复采样至少 3 轮，再结合长帧窗口判断是否持续相关。';
const NOT_ATTRIBUTED = '本轮为空闲、多游戏或会话变更记录，不参与游戏关联。';

test('baseline screening: capture contexts, summary, driver details with and without the classifier, failures', async ({ open }) => {
  const { page } = await openBaseline(open, { answers: HELD });
  const gameA = { id: 7, name: '游戏甲', process_name: 'a.exe', pid: 100 };
  await screen(page, { start: [gameA] });
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.callsOf('measure_dpc_isr')[0].args), { durationS: 10 });
  assert.deepEqual(await summary(page), [['最大 DPC', '412.4 μs'], ['首位候选驱动', 'nvlddmkm.sys'], ['P99', '88.4 μs'], ['采样窗口', '10 秒']]);
  assert.equal(await text(page, '#dpc-summary .summary-note'), '单次峰值仅供筛查；需要同会话长帧与重复采样交叉核对。');
  assert.equal(await text(page, '#dpc-hint'), '起止游戏身份一致；关联仍只是排查方向。');
  assert.deepEqual(await toned(page, 'baseline-dpc-state'), ['筛查完成', 'success']);
  assert.deepEqual(await toned(page, 'baseline-notice'), ['系统中断筛查完成；驱动明细与多轮记录已更新。', 'success']);
  assert.equal(await text(page, '#system-status'), 'DPC/ISR 采集完成');
  assert.equal(await text(page, '#btn-dpc-scan'), '开始系统中断筛查');
  assert.equal(await text(page, '#baseline-session-count'), '本页记录 1 轮');
  assert.deepEqual(await page.evaluate(() => ['dpc', 'frame', 'repeat'].map((s) => {
    const li = document.getElementById('baseline-step-' + s);
    return [li.classList.contains('complete'), li.getAttribute('aria-current')];
  })), [[true, null], [false, 'step'], [false, null]]);
  const first = await details(page);
  assert.equal(first.title, '卡顿原因诊断详细信息');
  assert.equal(first.context, '游戏甲 · PID 100 · 起止身份一致');
  assert.deepEqual(first.headings, ['DPC 驱动耗时分布', 'ISR 驱动耗时分布', '排查方向']);
  assert.deepEqual(first.columns, ['驱动', 'P50 / μs', 'P99 / μs', '最大 / μs']);
  assert.deepEqual(first.tables, [
    [['nvlddmkm.sys', '12.5', '88.4', '412.4'], ['ndis.sys', '3.2', '18.4', '40.3'], ['storport.sys', '2.1', '9.9', '20.0']],
    [['USBXHCI.SYS', '1.5', '4.0', '8.0'], ['HDAudBus.sys', '0.8', '2.2', '3.3']],
  ]);
  assert.equal(first.advice, await page.evaluate(() => window.BrumelDriverGroups.classify('nvlddmkm.sys').advice));
  assert.equal(first.boundary, '本轮仅为系统中断筛查；没有同时间窗口证据前，不认定驱动为卡顿元凶。');

  const gameB = { id: 8, name: '', process_name: 'b.exe', pid: 200 };
  const contexts = [
    { start: [gameA], end: [{ ...gameA, pid: 101 }], mode: 'session_changed' },
    { start: [gameA], end: [gameB], mode: 'session_changed' },
    { start: [gameA], end: [], mode: 'session_changed' },
    { start: [gameA], end: [gameA, gameB], mode: 'session_changed' },
    { start: [gameA, gameB], end: [gameA], mode: 'ambiguous' },
    { start: [], end: [gameA], mode: 'idle' },
  ];
  for (const c of contexts) {
    await screen(page, c);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('brumel_dpc_screenings_v1'))[0]);
    assert.deepEqual([stored.contextMode, stored.gameId, stored.game, stored.pid], [c.mode, '', '', 0], JSON.stringify(c));
    assert.equal(await text(page, '#dpc-hint'), NOT_ATTRIBUTED);
    assert.equal((await details(page)).context, '空闲、多游戏或会话变更 · 不参与游戏归因');
  }
  // A game known only by its process name.
  await screen(page, { start: [gameB] });
  assert.equal((await details(page)).context, 'b.exe · PID 200 · 起止身份一致');
  assert.equal(await text(page, '#baseline-session-count'), '本页记录 8 轮');

  // An empty list is not a list of zeros.
  await screen(page, { answer: { value: emptyDpcReport() } });
  assert.deepEqual(await summary(page), [['最大 DPC', '未获得'], ['首位候选驱动', '未发现'], ['P99', '未获得'], ['采样窗口', '10 秒']]);
  assert.equal(await text(page, '#dpc-summary .summary-note'), '本轮未获得驱动事件，不将缺失数据视为零。');
  const empty = await details(page);
  assert.deepEqual(empty.tables, [[], []]);
  assert.equal(empty.advice, await page.evaluate(() => window.BrumelDriverGroups.classify('').advice));
  // Without the classifier the page keeps its own direction.
  await page.evaluate(() => { delete window.BrumelDriverGroups; });
  assert.equal((await details(page)).advice, GENERIC);

  // A failed screening records and saves nothing; the last report stays in the details.
  const kept = await page.evaluate(() => [localStorage.getItem('brumel_dpc_screenings_v1'), localStorage.getItem('brumel_baseline')]);
  await screen(page, { answer: { error: 'ETW 会话被占用' } });
  assert.equal(await text(page, '#dpc-summary'), 'DPC/ISR 采集失败: ETW 会话被占用');
  assert.deepEqual(await toned(page, 'baseline-dpc-state'), ['采集失败', 'error']);
  assert.deepEqual(await toned(page, 'baseline-notice'), ['DPC/ISR 采集失败：ETW 会话被占用', 'error']);
  assert.equal(await text(page, '#system-status'), 'DPC/ISR 采集失败');
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('brumel_dpc_screenings_v1'), localStorage.getItem('brumel_baseline')]), kept);
  assert.equal(await text(page, '#baseline-session-count'), '本页记录 9 轮');
  assert.deepEqual((await details(page)).tables, [[], []]);
});

test('baseline screening fails when the page modules cannot be loaded', async ({ open }) => {
  const session = await openBaseline(open, {
    settle: false,
    routes: (context) => context.route('**/memory-optimizer.js', (route) => route.abort()),
  });
  session.allowed = ['memory-optimizer.js', 'Failed to load resource'];
  const { page } = session;
  await waitUntil(page, () => document.getElementById('baseline-notice').textContent.includes('页面模块加载失败'), null, 'the entry notice');
  await page.click('#btn-dpc-scan');
  await waitUntil(page, () => document.getElementById('baseline-dpc-state').textContent === '采集失败', null, 'the failure');
  assert.deepEqual(await toned(page, 'baseline-notice'), ['DPC/ISR 采集失败：页面模块加载失败：memory-optimizer.js', 'error']);
  assert.equal(await page.evaluate(() => window.__fakeShell.callsOf('measure_dpc_isr').length), 0);
});

test('baseline auto-save: only once both the Sleep(1) baseline and a screening exist, in either order', async ({ open }) => {
  const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('brumel_baseline')));
  const sleepFirst = await openBaseline(open, { clock: true, answers: HELD });
  let page = sleepFirst.page;
  await page.clock.runFor(10);
  await page.click('#btn-timer-scan');
  await waitUntil(page, () => document.getElementById('baseline-timer-state').textContent === '扫描完成', null, 'the scan');
  assert.equal(await stored(page), null, 'a scan alone never saves');
  assert.equal(await text(page, '#baseline-saved-hint'), '基线尚未汇总');
  await screen(page);
  const t0 = Date.parse('2026-03-01T08:00:01Z') + 10;
  assert.deepEqual(await stored(page), { sleep_baseline: 0.5124, timer_optimal: scanResult().best_ms, dpc: dpcReport(), saved_at: t0 });
  assert.equal(await text(page, '#baseline-saved-hint'), '基线已自动保存');
  // Every later screening writes the record again.
  await page.clock.runFor(5000);
  await screen(page, { answer: { value: emptyDpcReport() } });
  assert.deepEqual(await stored(page), { sleep_baseline: 0.5124, timer_optimal: 0.5036, dpc: emptyDpcReport(), saved_at: t0 + 5000 });
  await sleepFirst.close();

  const screeningFirst = await openBaseline(open, { settle: false, answers: HELD, timer: { sleep_baseline: { held: true } } });
  page = screeningFirst.page;
  await waitUntil(page, () => window.__fakeShell.callsOf('timer_precision').length === 2, null, 'the Sleep(1) call');
  await screen(page);
  assert.equal(await stored(page), null);
  await page.evaluate(() => window.__fakeShell.release('timer_precision', { value: { median_delta_ms: 0.25, sample_count: 149 } }));
  await waitUntil(page, () => localStorage.getItem('brumel_baseline') !== null, null, 'the save');
  const record = await stored(page);
  assert.deepEqual(Object.keys(record).sort(), ['dpc', 'saved_at', 'sleep_baseline']);
  assert.equal(record.sleep_baseline, 0.25);
  assert.equal(await text(page, '#baseline-saved-hint'), '基线已自动保存');
  // A refused write is told; the results and the hint stay.
  await page.evaluate(() => {
    const original = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === 'brumel_baseline') throw new DOMException('磁盘已满', 'QuotaExceededError');
      return original.call(this, key, value);
    };
  });
  await screen(page);
  assert.deepEqual(await toned(page, 'baseline-notice'), ['采集完成，但本地基线保存失败：磁盘已满', 'error']);
  assert.equal(await text(page, '#baseline-saved-hint'), '基线已自动保存');
  assert.deepEqual(await toned(page, 'baseline-dpc-state'), ['筛查完成', 'success']);
});

const status = (over = {}) => ({ running: false, finished_runs: 0, last_report: null, last_error: null, ...over });

test('baseline screening: a page opened while one runs follows it to its end; one opened later shows the last kept', async ({ open }) => {
  // The screening an earlier page started runs on in the back end.
  const { page } = await openBaseline(open, { clock: true, answers: { dpc_isr_status: { sequence: [
    { value: status({ running: true }) }, { value: status({ running: true }) },
    { value: status({ finished_runs: 1, last_report: dpcReport() }) }] } } });
  await waitUntil(page, () => document.getElementById('baseline-dpc-state').textContent === '采集中', null, 'the followed run');
  assert.equal(await page.isDisabled('#btn-dpc-scan'), true, 'a second start would only be refused');
  await page.clock.runFor(1000);
  await waitUntil(page, (n) => window.__fakeShell.callsOf('dpc_isr_status').length >= 2, null, 'a second look');
  assert.deepEqual(await toned(page, 'baseline-dpc-state'), ['采集中', 'progress']);
  await page.clock.runFor(1000);
  await waitUntil(page, () => document.getElementById('baseline-dpc-state').textContent === '筛查完成', null, 'the result');
  assert.equal((await summary(page))[1][1], 'nvlddmkm.sys');
  assert.equal(await text(page, '#dpc-hint'), NOT_ATTRIBUTED);
  assert.equal(await page.isEnabled('#btn-dpc-scan'), true);
  assert.equal(await page.evaluate(() => window.__fakeShell.callsOf('measure_dpc_isr').length), 0);
  await page.clock.runFor(5000);
  assert.equal(await page.evaluate(() => window.__fakeShell.callsOf('dpc_isr_status').length), 3, 'no look after the end');

  // A fresh page after the run shows the kept report at once; a failed last run shows nothing.
  for (const [kept, shown] of [[status({ finished_runs: 1, last_report: dpcReport() }), '筛查完成'],
    [status({ finished_runs: 1, last_error: 'StartTraceW failed: 5' }), '尚未采集']]) {
    const later = (await openBaseline(open, { answers: { dpc_isr_status: { value: kept } } })).page;
    await waitUntil(later, () => window.__fakeShell.callsOf('dpc_isr_status').length === 1, null, 'the status read');
    await waitUntil(later, (s) => document.getElementById('baseline-dpc-state').textContent === s, shown, shown);
  }
});

test('baseline screening: a start refused by a running screening follows it, and its end replaces the refusal', async ({ open }) => {
  const { page } = await openBaseline(open, { clock: true, answers: {
    measure_dpc_isr: { error: '已有 DPC/ISR 采集正在进行，请等待其结束' },
    dpc_isr_status: { sequence: [{ value: status() }, { value: status({ running: true }) },
      { value: status({ finished_runs: 1, last_report: dpcReport() }) }] } } });
  await waitUntil(page, () => window.__fakeShell.callsOf('dpc_isr_status').length === 1, null, 'the opening look');
  await page.click('#btn-dpc-scan');
  await waitUntil(page, () => window.__fakeShell.callsOf('dpc_isr_status').length === 2, null, 'the look after the refusal');
  assert.deepEqual(await toned(page, 'baseline-dpc-state'), ['采集中', 'progress']);
  await page.clock.runFor(1000);
  await waitUntil(page, () => document.getElementById('baseline-dpc-state').textContent === '筛查完成', null, 'the result');
  assert.notEqual(await text(page, '#baseline-notice'), 'DPC/ISR 采集失败：已有 DPC/ISR 采集正在进行，请等待其结束');
  assert.doesNotMatch(await text(page, '#dpc-summary'), /正在进行/);
  assert.equal(await text(page, '#system-status'), 'DPC/ISR 采集完成');
});
