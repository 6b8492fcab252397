// The optimize page's dialog flows in the fake shell: entry details, the timer
// target editor, the single-entry tests and the batch apply.
import assert from 'node:assert/strict';
import { text } from './expect.mjs';
import { row, timerValue, catalogue, openOptimize, settled, card, notice, dialogText } from './optimize_fixture.mjs';

const test = globalThis.e2eTest;
const HOSTILE = '<img src=x onerror="window.__pwned=1">&\'"';
const PROTECTION = '操作或恢复未能完整确认，已停止后续写入。请检查失败原因与原始快照；重新读取不会解除此限制。';

const config = (over = {}) => ({ current_ms: 15.625, min_ms: 0.5, max_ms: 15.625, target_ms: null, source: 'unset',
  enabled: false, owned_ms: null, scan_ms: null, ...over });
const result = (page) => page.evaluate(() => {
  const line = document.getElementById('optimization-test-result');
  return line ? { text: line.textContent, tone: line.getAttribute('data-tone') } : null;
});
const timerCalls = (page, action) => page.evaluate((a) => window.__fakeShell.callsOf('timer_precision')
  .filter((c) => c.args.request.action === a).map((c) => c.args.request), action);
const blocked = (page) => page.evaluate(() => window.OptimizationItems.opt.blocked !== '');
const openDetails = async (page, id) => {
  await page.click(`${card(id)} [data-opt-detail]`);
  await page.waitForSelector('#optimization-dialog[open]');
};

test('optimize: details rows of a service entry', async ({ open }) => {
  const { page } = await openOptimize(open, { rows: [...catalogue(), row('print_spooler_off', {
    name: '禁用打印后台处理', summary: '停止打印服务',
    current_value: { supported: true, service_name: HOSTILE, feature_tradeoff: '打印受影响。', status_text: '服务正在运行',
      action_hint: HOSTILE } })] });
  await page.click('[data-opt-view="advanced"]');
  await openDetails(page, 'print_spooler_off');
  const rows = await page.$$eval('#optimization-dialog-body dl > div',
    (all) => all.map((d) => [d.querySelector('dt').textContent, d.querySelector('dd').textContent]));
  assert.deepEqual(rows, [
    ['当前状态', '未应用'],
    ['实际回读', '服务正在运行'],
    ['参数', '停止打印服务'],
    ['服务身份', HOSTILE],
    ['功能影响', '打印受影响。'],
    ['修改范围', '禁用启动并停止该服务，不停止依赖服务、不删除数据；无快照不接管已有禁用状态。'],
    ['证据等级', 'THEORIZED · 不进入批量应用；沿用源码目录分类，不代表本机收益。'],
    ['验证方式', '只验证状态读回，不生成性能收益结论。'],
    ['恢复边界', '应用前保留原始快照；失败保留原因，恢复未完成时阻断后续写入。'],
    ['来源索引', 'https://example.test/print_spooler_off'],
  ]);
  const { title, kicker, actions, body } = await dialogText(page);
  assert.ok(body.endsWith('来源仅用于核对服务职责，不是 Windows 11 游戏性能收益证明；服务已停止时不代表仍有持续后台占用。' + HOSTILE), body);
  assert.equal(await page.locator('#optimization-dialog img').count(), 0);
  assert.deepEqual({ title, kicker, actions }, { title: '禁用打印后台处理', kicker: '项目详情', actions: ['关闭'] });
  await page.click('#optimization-dialog-close');
  assert.equal((await dialogText(page)).open, false);
});

test('optimize: the timer target editor reads, checks and saves within 0.0001 ms', async ({ open }) => {
  const rows = catalogue().map((r) => (r.id === 'timer_precision'
    ? { ...r, current_value: timerValue({ target_ms: null }) } : r));
  const { page } = await openOptimize(open, { rows, answers: {
    timer_precision: { sequence: [
      { value: config() },                                     // details
      { value: null },                                         // save_config
      { value: config({ target_ms: 1.00005 }) },               // read back: inside the tolerance
    ] },
    tweak_probe: { value: { applied: false, current_value: timerValue({ target_ms: 1 }) } },
  } });
  // A missing target is what the editor is for: saving is allowed.
  await openDetails(page, 'timer_precision');
  await page.waitForFunction(() => !document.getElementById('optimization-timer-save').disabled);
  assert.equal(await text(page, '#optimization-timer-range'), '本机范围 0.5–15.625 ms · 当前未启用');
  assert.equal(await page.getAttribute('#optimization-timer-target', 'step'), '0.0001');
  // Outside the range: nothing is sent, nothing is blocked.
  for (const typed of ['0.4', '16', '']) {
    await page.fill('#optimization-timer-target', typed);
    await page.click('#optimization-timer-save');
    assert.deepEqual(await result(page), { text: '请输入本机合法范围内的有效精度', tone: 'error' }, typed);
  }
  assert.deepEqual(await timerCalls(page, 'save_config'), []);
  await page.fill('#optimization-timer-target', '1');
  await page.click('#optimization-timer-save');
  await settled(page);
  assert.deepEqual(await timerCalls(page, 'save_config'), [{ action: 'save_config', target_ms: 1 }]);
  assert.deepEqual(await result(page), { text: '已保存并回读 1.00005 ms。当前未启用，开启优化后才会应用。', tone: 'success' });
  assert.equal(await page.isDisabled('#optimization-timer-save'), false);
  assert.equal(await blocked(page), false);
  assert.equal(await text(page, `${card('timer_precision')} .tweak-status-label`), '未应用', 'read back after saving');

  // While enabled, the tool's own request must match too: 0.0002 off fails.
  await page.evaluate(() => window.__fakeShell.answer('timer_precision', { sequence: [
    { value: null }, { value: { current_ms: 0.5, min_ms: 0.5, max_ms: 15.625, target_ms: 1, enabled: true, owned_ms: 1.0002 } }] }));
  await page.click('#optimization-timer-save');
  await settled(page);
  assert.deepEqual(await result(page), { text: '保存失败：保存后的参数或工具请求与目标不一致', tone: 'error' });
  assert.equal(await blocked(page), true);
  assert.equal(await page.isDisabled('#optimization-timer-save'), true);
  await page.click('#optimization-dialog-close');
  assert.equal(await text(page, `${card('timer_precision')} .opt-error`), '保存后的参数或工具请求与目标不一致');
});

test('optimize: a late timer configuration leaves the next dialog alone; an unread entry cannot save', async ({ open }) => {
  const rows = catalogue().map((r) => (r.id === 'timer_precision' ? { ...r, probe_error: '读取失败了' } : r));
  const { page } = await openOptimize(open, { rows, answers: { timer_precision: { pending: true } } });
  await openDetails(page, 'timer_precision');
  await page.keyboard.press('Escape');
  await openDetails(page, 'pointer_accel_off');
  // The first dialog's answer arrives now.
  await page.evaluate(() => window.__fakeShell.answer('timer_precision', { value: { min_ms: 0.5, max_ms: 15.625, target_ms: 1 } }));
  await page.click('#optimization-dialog-close');
  await openDetails(page, 'timer_precision');
  await page.waitForFunction(() => !document.getElementById('optimization-timer-copy').disabled);
  assert.equal(await page.isDisabled('#optimization-timer-save'), true, 'the entry could not be read');
  await page.click('#optimization-dialog-close');
  await page.evaluate(() => window.__fakeShell.answer('timer_precision', { error: '计时器状态不可读' }));
  await openDetails(page, 'timer_precision');
  await page.waitForFunction(() => document.getElementById('optimization-test-result').textContent !== '');
  assert.deepEqual(await result(page), { text: '参数读取失败：计时器状态不可读', tone: 'error' });
  assert.equal(await page.isDisabled('#optimization-timer-target'), true);
  assert.equal(await blocked(page), false);
});

test('optimize: the timer experiment, and Escape while it runs', async ({ open }) => {
  const experiment = { target_ms: 0.5, rounds: 1, before: { median_delta_ms: 1.23456 }, after: { median_delta_ms: 0.0304 },
    median_improvement_ms: 1.20416, statistically_clear: true, external_pressure: true, restored: true, warning: '样本偏少。' };
  const { page } = await openOptimize(open, { answers: {
    timer_precision: { value: experiment }, tweak_probe: { value: { applied: false, current_value: timerValue() } } } });
  // The first experiment is held until the test lets it answer.
  await page.evaluate(() => {
    const real = window.invoke;
    let held = true;
    window.invoke = (command, args) => (held && command === 'timer_precision'
      ? new Promise((resolve) => { window.__release = () => { held = false; resolve(real(command, args)); }; })
      : real(command, args));
  });
  await page.click(`${card('timer_precision')} [data-opt-test]`);
  await page.waitForSelector('#optimization-dialog[open]');
  assert.equal((await dialogText(page)).title, '计时器前后差异');
  assert.equal(await page.inputValue('#optimization-rounds'), '3');
  assert.deepEqual(await result(page), { text: '尚未开始采样，不生成性能结论。', tone: null });
  await page.selectOption('#optimization-rounds', '1');
  await page.click('#optimization-test-start');
  assert.equal((await result(page)).text, '正在采样并校验恢复，请勿同时运行其他调优操作…');
  await page.keyboard.press('Escape');
  assert.equal((await dialogText(page)).open, true, 'a running test cannot be dismissed');
  assert.equal(await page.isDisabled('#optimization-dialog-close'), true);
  assert.equal(await page.isDisabled(`${card('pointer_accel_off')} [data-opt-toggle]`), true, 'the page rests meanwhile');
  await page.evaluate(() => window.__release());
  await settled(page);
  assert.deepEqual(await timerCalls(page, 'experiment'), [{ action: 'experiment', rounds: 1 }]);
  assert.deepEqual(await result(page), { text: '1 轮已完成并恢复原请求：Sleep(1) 中位偏差 1.235 → 0.030 ms；变化 1.204 ms。' +
    '差异超过本轮噪声。检测到外部高精度请求，基线可能受影响。样本偏少。', tone: '' });
  assert.equal(await blocked(page), false);
  // Not restored: the test fails and protects.
  await page.evaluate((e) => window.__fakeShell.answer('timer_precision', { value: { ...e, restored: false } }), experiment);
  await page.click('#optimization-test-start');
  await settled(page);
  assert.deepEqual(await result(page), { text: '测试未完整完成：计时器原请求恢复未确认。不生成成功或恢复结论。', tone: 'error' });
  assert.equal(await blocked(page), true);
  assert.equal(await page.isDisabled('#optimization-test-start'), true);
});

test('optimize: the performance comparison needs a running game and reports an absent command', async ({ open }) => {
  const { page } = await openOptimize(open, {
    beforeScripts: () => {
      window.__games = [];
      // Stands in for the monitor page's running-game feed, which then cannot take its place.
      const feed = () => window.__games;
      Object.defineProperty(window, 'getCurrentRunningGames', { get: () => feed, set: () => {}, configurable: true });
    },
  });
  const start = () => page.click(`${card('visual_effects_perf')} [data-opt-test]`);
  await start();
  assert.deepEqual(await dialogText(page), { open: true, title: '等待运行中的游戏', kicker: '视觉特效最佳性能',
    body: '请先启动并保持已添加的游戏运行，再进行单项前后差异测试。测试会采集 FPS、1% Low 和 P99，并验证测试后的恢复。', actions: ['关闭'] });
  await page.click('#optimization-dialog-close');

  await page.evaluate(() => { window.__games = [{ id: 'g1' }]; });
  await start();
  assert.equal((await dialogText(page)).title, '单项性能对比');
  // The game exits before the start: nothing is sent.
  await page.evaluate(() => { window.__games = [{ id: 'g2' }]; });
  await page.click('#optimization-test-start');
  assert.deepEqual(await result(page), { text: '所选游戏已退出，请重新打开测试。', tone: 'error' });
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.callsOf('tweak_compare_performance')), []);
  // Back again: the back end has no comparison yet, which is an ordinary failure.
  await page.evaluate(() => { window.__games = [{ id: 'g1' }]; });
  await page.click('#optimization-test-start');
  await settled(page);
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.callsOf('tweak_compare_performance').map((c) => c.args)),
    [{ id: 'visual_effects_perf', gameId: 'g1', durationSeconds: 5 }]);
  assert.deepEqual(await result(page), {
    text: '测试未完整完成：Command tweak_compare_performance not found。不生成成功或恢复结论。', tone: 'error' });
  assert.equal(await blocked(page), true);
});

test('optimize: a comparison whose state was not restored', async ({ open }) => {
  const sample = (fps) => ({ median_fps: fps, fps_1pct_low: fps / 2, p99_frame_ms: 1000 / fps });
  const { page } = await openOptimize(open, {
    answers: { tweak_compare_performance: { value: { tweak_id: 'visual_effects_perf', game_id: 'g1', before: sample(120),
      after: sample(125), restored: false, original_applied: false } } },
    beforeScripts: () => {
      const feed = () => [{ id: 'g1' }];
      Object.defineProperty(window, 'getCurrentRunningGames', { get: () => feed, set: () => {}, configurable: true });
    },
  });
  await page.click(`${card('visual_effects_perf')} [data-opt-test]`);
  await page.click('#optimization-test-start');
  await settled(page);
  assert.deepEqual(await result(page), { text: '测试未完整完成：中位 FPS 120.00 → 125.00；1% Low 60.00 → 62.50；P99 8.33 → 8.00 ms。' +
    '单次结果不证明长期收益。 原状态恢复未确认，禁止后续写入。。不生成成功或恢复结论。', tone: 'error' });
  assert.equal(await blocked(page), true);
});

test('optimize: batch apply of three whose second write fails', async ({ open }) => {
  const probe = (id, applied) => ({ value: { applied, current_value: id === 'timer_precision' ? timerValue() : { supported: true } } });
  const { page } = await openOptimize(open, { answers: {
    // Pre-checks of the four candidates: raw_mouse_throttle cannot be read and drops out.
    tweak_probe: { sequence: [probe('timer_precision', false), probe('pointer_accel_off', false),
      { error: '注册表读取失败' }, probe('audio_enhance_off', false),
      // Writes: timer pre-check and read-back, pointer pre-check and a failed write, then its extra read.
      probe('timer_precision', false), probe('timer_precision', true), probe('pointer_accel_off', false),
      probe('pointer_accel_off', false)] },
    tweak_apply: { sequence: [{ value: { applied: true, snapshot_id: 's1', requires_reboot: false } },
      { error: '写入被拒绝' }] },
  } });
  await page.click('#btn-one-click');
  await page.waitForSelector('#optimization-dialog[open]');
  const ask = await dialogText(page);
  assert.equal(ask.title, '批量应用 3 项');
  assert.equal(ask.kicker, '仅 MEASURED 项');
  assert.ok(ask.body.endsWith('应用本机最优计时器精度0.5 ms关闭指针加速回读确认关闭音频增强回读确认' +
    '未参与 1 项降低鼠标后台节流状态读取失败，请重新读取'), ask.body);
  assert.deepEqual(await notice(page), { text: '状态与参数检查完成：3 项可新增，1 项未参与。尚未写入。', tone: '' });
  await page.click('#optimization-confirm');
  await page.waitForFunction(() => document.getElementById('optimization-dialog-title').textContent === '批量结果');
  await settled(page);
  const done = await dialogText(page);
  assert.equal(done.body, '成功 1 项 · 失败 1 项 · 跳过 1 项' + '应用本机最优计时器精度已应用并回读' +
    '关闭指针加速失败：写入被拒绝' + '关闭音频增强条件已变化或前项失败，未写入');
  assert.deepEqual(await notice(page), { text: '成功 1 项 · 失败 1 项 · 跳过 1 项。' + PROTECTION, tone: 'error' });
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.callsOf('tweak_apply').map((c) => c.args.id)),
    ['timer_precision', 'pointer_accel_off']);
  assert.equal(await text(page, `${card('timer_precision')} .tweak-status-label`), '已应用 · 回读一致');
});

test('optimize: a batch with nothing to add shows why', async ({ open }) => {
  const rows = catalogue().map((r) => (r.one_click ? { ...r, applied: true, can_revert: true } : r));
  const { page } = await openOptimize(open, { rows, answers: {
    tweak_probe: { value: { applied: true, current_value: { supported: true } } } } });
  assert.equal(await page.isDisabled('#btn-one-click'), true);
  assert.equal(await text(page, '#optimization-batch-summary'), '已无待应用项');
  await page.evaluate(() => window.OptimizationDialogs.optShowBatch());
  await page.waitForSelector('#optimization-dialog[open]');
  assert.deepEqual(await notice(page), { text: '没有可新增的批量项目，请查看逐项原因；本次未写入。', tone: 'warning' });
  const status = await dialogText(page);
  assert.equal(status.title, '批量资格与当前状态');
  assert.ok(status.body.startsWith('目录允许批量 4 项；当前可新增 0 项。'), status.body);
  assert.ok(status.body.includes('关闭指针加速已符合目标，无需重复应用'), status.body);
});

test('optimize: after a batch every card carries the message of its own latest operation', async ({ open }) => {
  const rows = [...catalogue(), row('usb_selective_suspend', { evidence_level: 'Measured', one_click: true })];
  const { page } = await openOptimize(open, { rows });
  // A small machine behind the commands: it keeps each entry's state and the timer
  // target, and refuses the writes it is told to.
  await page.evaluate(() => {
    const state = {};
    const machine = { state, target: 0.5, refuse: new Set() };
    window.__machine = machine;
    const value = (id) => (id === 'timer_precision'
      ? { target_ms: machine.target, min_ms: 0.5, max_ms: 15.625, apply_ready: true } : { supported: true });
    const real = window.invoke;
    window.invoke = async (command, args) => {
      if (command === 'tweak_probe') return { applied: state[args.id] === true, current_value: value(args.id) };
      if (command === 'tweak_apply') {
        if (machine.refuse.has(args.id)) throw '写入被拒绝';
        state[args.id] = true;
        return { applied: true, requires_reboot: false };
      }
      if (command === 'tweak_disable') {
        state[args.id] = false;
        return { applied: false, mode: 'exact_snapshot' };
      }
      return real(command, args);
    };
  });
  // Earlier messages that a batch makes stale: a restore and a state validation.
  for (let i = 0; i < 2; i++) {
    await page.click(`${card('pointer_accel_off')} .opt-switch`);
    await settled(page);
  }
  await page.click(`${card('raw_mouse_throttle')} [data-opt-test]`);
  await settled(page);
  assert.equal(await text(page, `${card('pointer_accel_off')} .opt-feedback`), '已恢复原始设置并回读。');
  assert.match(await text(page, `${card('raw_mouse_throttle')} .opt-feedback`), /当前未应用此设置/);

  await page.evaluate(() => window.__machine.refuse.add('audio_enhance_off'));
  await page.click('#btn-one-click');
  await page.waitForSelector('#optimization-dialog[open]');
  assert.equal((await dialogText(page)).title, '批量应用 5 项');
  // Another program changes the timer target while the question is open.
  await page.evaluate(() => { window.__machine.target = 1; });
  await page.click('#optimization-confirm');
  await page.waitForFunction(() => document.getElementById('optimization-dialog-title').textContent === '批量结果');
  await settled(page);
  assert.equal((await dialogText(page)).body, '成功 2 项 · 失败 1 项 · 跳过 2 项' +
    '应用本机最优计时器精度写前检查未通过，未写入：计时器目标已变化，请重新确认' +
    '关闭指针加速已应用并回读' + '降低鼠标后台节流已应用并回读' + '关闭音频增强失败：写入被拒绝' +
    '关闭 USB 选择性暂停条件已变化或前项失败，未写入');
  assert.deepEqual(await page.evaluate(() => Object.keys(window.__machine.state).filter((id) => window.__machine.state[id])),
    ['pointer_accel_off', 'raw_mouse_throttle']);
  await page.click('#optimization-dialog-close');

  const cards = await page.$$eval('#tweak-list-container .tweak', (all) => Object.fromEntries(all.map((c) => [c.dataset.tweakId, {
    status: c.querySelector('.tweak-status-label').textContent,
    feedback: c.querySelector('.opt-feedback')?.textContent ?? null,
    tone: c.querySelector('.opt-feedback')?.dataset.tone ?? null,
    error: c.querySelector('.opt-error')?.textContent ?? null,
  }])));
  const expected = {
    timer_precision: { status: '未应用', feedback: '写前检查未通过，未写入：计时器目标已变化，请重新确认', tone: 'warning', error: null },
    pointer_accel_off: { status: '已应用 · 回读一致', feedback: '已应用并回读。', tone: 'success', error: null },
    raw_mouse_throttle: { status: '已应用 · 回读一致', feedback: '已应用并回读。', tone: 'success', error: null },
    audio_enhance_off: { status: '未应用', feedback: '操作未完成，已停止后续写入。请查看下方失败原因。', tone: 'error',
      error: '写入被拒绝' },
    usb_selective_suspend: { status: '未应用', feedback: '条件已变化或前项失败，未写入。', tone: 'warning', error: null },
  };
  for (const [id, want] of Object.entries(expected)) assert.deepEqual(cards[id], want, id);
});
