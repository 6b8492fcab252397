// The monitor page's live telemetry against the fake shell: the texts of a sample,
// the two-minute history with its gaps, the chart by its pixels, the canvas backing
// store, and the governor's state line.
import assert from 'node:assert/strict';
import { waitUntil, text } from './expect.mjs';
import { READY, status, push as pushStatus } from './monitor_fixture.mjs';

const test = globalThis.e2eTest;

const GiB = 1024 ** 3;
const sample = (overrides = {}) => ({
  available: true, error: null, system_cpu_percent: 37.6, background_cpu_percent: 21.4,
  logical_cpu_percent: [10, 55.55, 100, 0], memory_used_bytes: 11.2 * GiB, memory_total_bytes: 31.8 * GiB,
  memory_percent: 35.2, game_active: false, ...overrides,
});
const pushSample = (page, value) => page.evaluate((s) => window.__fakeShell.push('system-telemetry', s), value);
const pushSamples = (page, values) => page.evaluate((list) => {
  for (const s of list) window.__fakeShell.push('system-telemetry', s);
}, values);
const presentation = (page, shown) => page.evaluate((v) => window.__fakeShell.push('window-presentation', v), shown);

async function openMonitor(open, options = {}) {
  const session = await open.fake({ script: { answers: { ...READY, resident_status: { pending: true } } }, ...options });
  const { page } = session;
  await waitUntil(page, () => typeof window.renderGovernorShadow === 'function'
    && window.__fakeShell.listeners('system-telemetry') === 1, null, 'the telemetry subscription');
  return page;
}

const views = (page) => page.evaluate(() => {
  const t = (id) => document.getElementById(id).textContent;
  return {
    heading: t('runtime-pressure-heading'), title: t('runtime-pressure-title'), label: t('mon-game-label'),
    total: t('runtime-cpu-total'), count: t('runtime-cpu-count'), state: t('runtime-cpu-sample-state'),
    memory: t('runtime-memory-total'), fill: document.getElementById('runtime-memory-fill').style.width,
    percent: t('runtime-memory-percent'), load: t('runtime-game-load-state'), game: t('mon-game-cpu'),
    background: t('mon-background-pressure'), badge: t('runtime-sampling-badge'),
    hasData: document.getElementById('runtime-telemetry-stage').classList.contains('has-data'),
  };
});

const slots = (page) => page.$$eval('#runtime-cpu-grid .telemetry-cpu-slot', (list) => list.map((s) =>
  [s.title, s.firstElementChild.style.height]));

// The chart read back: for one colour, the device-pixel rows and columns that carry it.
const chartPixels = (page, rgb) => page.evaluate(([r, g, b]) => {
  const canvas = document.getElementById('runtime-pressure-canvas');
  const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
  const rows = new Array(height).fill(0);
  const columns = new Array(width).fill(0);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = (y * width + x) * 4;
      if (data[at + 3] > 40 && Math.abs(data[at] - r) < 8 && Math.abs(data[at + 1] - g) < 8 && Math.abs(data[at + 2] - b) < 8) {
        rows[y] += 1;
        columns[x] += 1;
      }
    }
  }
  return { rows, columns, ratio: canvas.width / canvas.clientWidth, width: canvas.clientWidth, height: canvas.clientHeight };
}, rgb);
const BLUE = [0, 102, 204];
const GREEN = [22, 131, 74];
const yOf = (px, value) => (6 + (px.height - 12) * (1 - value / 100)) * px.ratio;
const busiestRow = (px) => px.rows.indexOf(Math.max(...px.rows));
const firstColumn = (px) => px.columns.findIndex((c) => c > 0);
const toggle = (page, series) => page.click(`.legend-toggle[data-series="${series}"]`);

test('telemetry: an available sample, an unavailable one, and the processor grid', async ({ open }) => {
  const page = await openMonitor(open);
  await pushSample(page, sample());
  assert.deepEqual(await views(page), {
    heading: '后台压力实时监测', title: '系统与后台压力实时监测', label: '后台压力持续显示；识别到游戏后自动叠加游戏 CPU 曲线。',
    total: '38%', count: '4 个逻辑处理器', state: '1 Hz 真实采样', memory: '11.2 / 31.8 GB', fill: '35.2%', percent: '系统 35%',
    load: '等待游戏进程', game: '等待中', background: '21%', badge: '1 Hz 实时', hasData: true,
  });
  assert.equal(await page.$eval('#mon-game-cpu', (e) => e.classList.contains('summary-game')), true);
  assert.deepEqual(await slots(page), [['逻辑处理器 0 · 10.0%', '10%'], ['逻辑处理器 1 · 55.5%', '55.55%'],
    ['逻辑处理器 2 · 100.0%', '100%'], ['逻辑处理器 3 · 0.0%', '4%']]);
  assert.equal(await page.getAttribute('#runtime-cpu-grid', 'data-telemetry-state'), 'available');

  // A game: its own texts; the slots stay the same nodes while the count holds.
  await page.$eval('#runtime-cpu-grid .telemetry-cpu-slot', (s) => { s.dataset.kept = '1'; });
  await pushSample(page, sample({ game_active: true, game_cpu_percent: 12.5, memory_percent: 140, logical_cpu_percent: [1, 2, 3, null] }));
  const game = await views(page);
  assert.deepEqual([game.heading, game.title, game.label, game.load, game.game, game.fill],
    ['游戏负载与后台压力', '系统压力与游戏负载', '已叠加游戏进程 CPU；FPS 与帧时间保留给独立测试流程。', '游戏负载已识别', '13%', '100%']);
  assert.equal(await page.$eval('#mon-game-cpu', (e) => e.classList.contains('summary-game')), false);
  assert.equal(await page.$eval('#runtime-cpu-grid .telemetry-cpu-slot', (s) => s.dataset.kept), '1');
  assert.deepEqual((await slots(page))[3], ['逻辑处理器 3 · 0.0%', '4%'], 'a missing value counts 0');
  // Memory that is not a positive finite number is never shown as zero.
  await pushSample(page, sample({ memory_used_bytes: 0, memory_total_bytes: null, system_cpu_percent: null }));
  assert.deepEqual([(await views(page)).memory, (await views(page)).total], ['-- / --', '--']);

  await pushSample(page, { available: false, error: 'PDH 查询失败：0xC0000BB8' });
  assert.deepEqual(await views(page), {
    heading: '后台压力实时监测', title: '系统遥测暂不可用', label: 'PDH 查询失败：0xC0000BB8', total: '--', count: '--',
    state: '采样失败', memory: '-- / --', fill: '0%', percent: '采样不可用', load: '等待游戏进程', game: '--', background: '--',
    badge: '采样失败', hasData: false,
  });
  assert.equal(await text(page, '#runtime-cpu-grid'), '逐核心负载不可用');
  assert.equal(await page.getAttribute('#runtime-cpu-grid', 'data-telemetry-state'), 'unavailable');
  assert.equal(await page.$eval('#runtime-sampling-badge', (e) => e.classList.contains('badge-measured')), false);
  await pushSample(page, { available: false });
  assert.equal(await text(page, '#mon-game-label'), '等待 Windows 性能计数器');
  // The next available sample brings the live view back and rebuilds the slots.
  await pushSample(page, sample());
  assert.equal((await views(page)).hasData, true);
  assert.equal((await slots(page)).length, 4);
});

test('telemetry: the observation line and the series by their pixels', async ({ open }) => {
  const page = await openMonitor(open);
  // Only the line under test is drawn.
  await toggle(page, 'game');
  await toggle(page, 'background');
  for (const [values, line, what] of [
    [Array(7).fill(10), 50, 'fewer than 8 values'],
    [Array(10).fill(10), 20, 'a flat 10 % history, clamped up'],
    [Array(10).fill(90), 85, 'a 90 % history, clamped down'],
  ]) {
    await page.reload();
    await waitUntil(page, () => window.__fakeShell.listeners('system-telemetry') === 1, null, 'the reloaded page');
    await toggle(page, 'game');
    await toggle(page, 'background');
    await pushSamples(page, values.map((v) => sample({ background_cpu_percent: v })));
    const px = await chartPixels(page, BLUE);
    assert.ok(Math.abs(busiestRow(px) - yOf(px, line)) <= 1.5, `${what}: row ${busiestRow(px)} against ${yOf(px, line)}`);
  }
  // Switched off: no blue at all, at once.
  await toggle(page, 'threshold');
  assert.equal(Math.max(...(await chartPixels(page, BLUE)).rows), 0);
  assert.equal(await page.getAttribute('.legend-toggle[data-series="threshold"]', 'aria-pressed'), 'false');

  // A short series lies against the right edge: its oldest point at (120 - n) / 119.
  await page.reload();
  await waitUntil(page, () => window.__fakeShell.listeners('system-telemetry') === 1, null, 'the reloaded page');
  await toggle(page, 'threshold');
  await toggle(page, 'background');
  await pushSamples(page, Array(20).fill(0).map((_, i) => sample({ game_active: true, game_cpu_percent: 40 + (i % 2) * 20 })));
  let px = await chartPixels(page, GREEN);
  const oldest = ((120 - 20) / 119) * (px.width - 30) * px.ratio;
  assert.ok(Math.abs(firstColumn(px) - oldest) <= 2, `first green column ${firstColumn(px)} against ${oldest}`);

  // 121 samples keep the last 120: the first one (high) is gone, the rest span the width.
  await pushSamples(page, [sample({ game_active: true, game_cpu_percent: 95 }),
    ...Array(120).fill(0).map(() => sample({ game_active: true, game_cpu_percent: 10 }))]);
  px = await chartPixels(page, GREEN);
  assert.ok(firstColumn(px) <= 1, `the line starts at the left edge, not ${firstColumn(px)}`);
  assert.equal(px.rows.slice(0, Math.floor(yOf(px, 50))).some((c) => c > 0), false, 'nothing of the dropped 95 %');
});

test('telemetry: hiding leaves a gap and a stale reading; pausing keeps the history; the backing store', async ({ open }) => {
  const page = await openMonitor(open, { beforeScripts: () => Object.defineProperty(window, 'devicePixelRatio', { get: () => 3 }) });
  await toggle(page, 'threshold');
  await toggle(page, 'background');
  const size = () => page.$eval('#runtime-pressure-canvas', (c) => [c.width, c.height, c.clientWidth, c.clientHeight]);
  await pushSamples(page, Array(60).fill(0).map(() => sample({ game_active: true, game_cpu_percent: 50 })));
  const [w, h, cw, ch] = await size();
  assert.deepEqual([w, h], [cw * 2, ch * 2], 'the pixel ratio is capped at 2');

  await presentation(page, false);
  assert.deepEqual((await size()).slice(0, 2), [1, 1], 'released while hidden');
  await presentation(page, true);
  await waitUntil(page, () => document.getElementById('runtime-cpu-sample-state').textContent === '上次读数 · 等待新采样',
    null, 'the stale reading');
  await pushSamples(page, Array(59).fill(0).map(() => sample({ game_active: true, game_cpu_percent: 50 })));
  assert.equal(await text(page, '#runtime-cpu-sample-state'), '1 Hz 真实采样');
  // 60 + the gap + 59 = 120 entries: the gap is entry 60, one slot wide.
  const px = await chartPixels(page, GREEN);
  const slot = ((px.width - 30) * px.ratio) / 119;
  const gapAt = Math.round(60 * slot);
  assert.equal(px.columns.slice(gapAt - Math.floor(slot / 3), gapAt + Math.floor(slot / 3)).some((c) => c > 0), false, 'the gap');
  assert.ok(px.columns[Math.round(30 * slot)] > 0 && px.columns[Math.round(90 * slot)] > 0, 'the line on both sides');

  // Paused: the canvas stays as it was while samples come; resumed, the new history is drawn.
  const image = () => page.$eval('#runtime-pressure-canvas', (c) => c.toDataURL());
  await page.click('#btn-pause-chart');
  assert.deepEqual(await page.$eval('#btn-pause-chart', (b) => [b.getAttribute('aria-pressed'), b.getAttribute('aria-label'),
    b.dataset.tip, b.querySelector('svg') !== null]), ['true', '继续曲线', '继续曲线', true]);
  const before = await image();
  await pushSamples(page, Array(30).fill(0).map(() => sample({ game_active: true, game_cpu_percent: 90 })));
  assert.equal(await image(), before);
  // While paused the hidden window keeps its canvas.
  await presentation(page, false);
  assert.notDeepEqual((await size()).slice(0, 2), [1, 1]);
  await presentation(page, true);
  await page.click('#btn-pause-chart');
  assert.equal(await page.getAttribute('#btn-pause-chart', 'aria-label'), '暂停曲线');
  const resumed = await chartPixels(page, GREEN);
  assert.ok(resumed.rows[Math.round(yOf(resumed, 90))] > 0, 'the samples taken while paused are drawn');
});

test('telemetry: three seconds without a sample replace the live label with how long it has been, until the next one', async ({ open }) => {
  const page = await openMonitor(open, { clock: true });
  const labels = async () => { const v = await views(page); return [v.state, v.badge]; };
  await pushSample(page, sample());
  assert.deepEqual(await labels(), ['1 Hz 真实采样', '1 Hz 实时']);
  await page.clock.runFor(2900);
  assert.deepEqual(await labels(), ['1 Hz 真实采样', '1 Hz 实时'], 'still live inside three seconds');
  await pushSample(page, sample({ system_cpu_percent: 40 }));
  await page.clock.runFor(2900);
  assert.deepEqual(await labels(), ['1 Hz 真实采样', '1 Hz 实时'], 'each sample starts the three seconds again');
  await page.clock.runFor(200);
  assert.deepEqual(await labels(), ['3 秒未收到新采样', '采样中断']);
  assert.equal((await views(page)).total, '40%', 'the last reading stays');
  // The label counts the silence as it goes on, from the last sample.
  for (const [ms, label] of [[6000, '10 秒未收到新采样'], [49000, '1 分钟未收到新采样'], [3599000, '1 小时未收到新采样']]) {
    await page.clock.fastForward(ms);
    await page.clock.runFor(1000);
    assert.deepEqual(await labels(), [label, '采样中断']);
  }
  await pushSample(page, sample());
  assert.deepEqual(await labels(), ['1 Hz 真实采样', '1 Hz 实时']);

  // Hidden, the window gets no samples by design; shown again it has three seconds.
  await presentation(page, false);
  await page.clock.runFor(5000);
  await presentation(page, true);
  await page.clock.runFor(50);
  assert.deepEqual(await labels(), ['上次读数 · 等待新采样', '1 Hz 实时']);
  await page.clock.runFor(3000);
  assert.deepEqual(await labels(), ['8 秒未收到新采样', '采样中断'], 'the hidden time counts too');
});

test('telemetry: the governor state line', async ({ open }) => {
  const page = await openMonitor(open);
  const shadow = (overrides) => ({ game_active: true, persist_error: null, phase: 'gating', samples_collected: 40,
    auto_hot_frames_required: 5, auto_max_hot_frames: 0, auto_candidates: [], suggested_tuning_instances: 0, ...overrides });
  const line = () => page.$eval('#runtime-governor-state', (e) => [e.textContent, e.style.color, e.dataset.tip]);
  const TIP = (o, r, c, a, p, x) => `观察 ${o} 个持续活跃进程；本轮压力候选 ${r}，安全校验通过 ${c}，本次游戏期间保持隔离 ${a}，待应用 ${p}；因保护名单、身份无法确认或失败熔断拒绝 ${x}。`;
  const rows = [
    [{ governor_shadow: null }, ['等待游戏', 'rgb(122, 122, 122)', '游戏会话开始后自动进行只读 Shadow 采集']],
    [{ governor_shadow: shadow({ persist_error: '磁盘已满' }) }, ['采集写入失败', 'rgb(192, 54, 60)', '磁盘已满']],
    // Warming keeps the tooltip it had.
    [{ governor_shadow: shadow({ phase: 'warming', samples_collected: 3 }) }, ['采样预热 3/15', 'rgb(164, 100, 0)', '磁盘已满']],
    [{ governor_shadow: shadow({ phase: 'warming', samples_collected: 40 }) }, ['采样预热 15/15', 'rgb(164, 100, 0)', '磁盘已满']],
    [{ governor_shadow: shadow(), background: { auto_manage_enabled: false } }, ['智能管理已关闭', 'rgb(0, 102, 204)', TIP(0, 0, 0, 0, 0, 0)]],
    [{ governor_shadow: shadow({ suggested_tuning_instances: 4 }),
      background: { auto_manage_enabled: true, auto_applied_instances: 2, auto_candidate_instances: 3, auto_rejected_instances: 1 } },
    ['持续隔离 2 · 观察 4', 'rgb(22, 131, 74)', TIP(4, 0, 3, 2, 1, 1)]],
    [{ governor_shadow: shadow({ auto_candidates: [{}, {}, {}] }), background: { auto_manage_enabled: true, auto_candidate_instances: 1 } },
      ['安全校验中 · 压力候选 3 · 通过 1', 'rgb(0, 102, 204)', TIP(0, 3, 1, 0, 1, 0)]],
    [{ governor_shadow: shadow({ auto_max_hot_frames: 7 }), background: { auto_manage_enabled: true } },
      ['等待候选 · 门槛 5/5', 'rgb(0, 102, 204)', TIP(0, 0, 0, 0, 0, 0)]],
    [{ governor_shadow: shadow({ auto_max_hot_frames: 2, auto_hot_frames_required: undefined }), background: {} },
      ['等待候选 · 门槛 2/5', 'rgb(0, 102, 204)', TIP(0, 0, 0, 0, 0, 0)]],
  ];
  for (const [overrides, expected] of rows) {
    await pushStatus(page, status(overrides));
    assert.deepEqual(await line(), expected, JSON.stringify(overrides));
  }
  // An empty tooltip while warming takes the explanation.
  await page.$eval('#runtime-governor-state', (e) => e.removeAttribute('data-tip'));
  await pushStatus(page, status({ governor_shadow: shadow({ phase: 'warming', samples_collected: 1 }) }));
  assert.match((await line())[2], /^曲线是后台总压力；/);
});

test('telemetry: a plain browser says why nothing shows', async ({ open }) => {
  const { page } = await open.preview();
  await waitUntil(page, () => document.getElementById('mon-game-label').textContent
    === '浏览器预览无法读取 Windows 实时性能计数器，请运行桌面版查看真实数据。', null, 'the preview notice');
  assert.equal(await text(page, '#runtime-cpu-sample-state'), '采样失败');
});

test('telemetry: every scale label, the 0 included, lies whole inside the chart', async ({ open }) => {
  const page = await openMonitor(open);
  for (const series of ['game', 'background', 'threshold']) await toggle(page, series);
  await pushSample(page, sample());
  const px = await chartPixels(page, [122, 122, 122]);
  // The rows that carry label ink, in runs: one run per label, each as tall as the rest.
  const runs = [];
  px.rows.forEach((count, row) => {
    if (!count) return;
    const last = runs.at(-1);
    if (last && last.end === row - 1) last.end = row;
    else runs.push({ start: row, end: row });
  });
  const heights = runs.map((r) => r.end - r.start + 1);
  assert.equal(runs.length, 5, `label rows ${JSON.stringify(runs)}`);
  assert.ok(Math.max(...heights) - Math.min(...heights) <= 1, `label heights ${heights}`);
  assert.ok(runs.at(-1).end < px.rows.length - 1, `the 0 label ends at row ${runs.at(-1).end} of ${px.rows.length}`);
});
