// The memory optimizer's card and dialog against the fake shell: how a status and a
// report read, what the actions send and show, and when the status is read at all.
import assert from 'node:assert/strict';
import { waitUntil, text } from './expect.mjs';
import { HOSTILE, READY, recordToasts } from './monitor_fixture.mjs';

const test = globalThis.e2eTest;

const MB = 1048576;
const GB = 1073741824;
const settings = (overrides = {}) => ({
  schema_version: 1, mode: 'strong', background_memory_priority_enabled: true, auto_cleanup_enabled: false,
  auto_cleanup_threshold_percent: 18, auto_cleanup_commit_threshold_percent: 85, auto_cleanup_interval_seconds: 30,
  auto_cleanup_cooldown_seconds: 180, auto_cleanup_min_game_uptime_seconds: 45, auto_cleanup_max_disk_queue_length: 2,
  auto_cleanup_max_page_faults_per_second: 5000, auto_cleanup_max_disk_write_bytes_per_second: 128 * MB,
  saved_at_unix_ms: 1772352000000, ...overrides,
});
const target = (overrides = {}) => ({ pid: 5200, process_name: 'chrome.exe', working_set_bytes: 420 * MB,
  private_bytes: 300 * MB, memory_priority: 5, eligible: true, reason: null, ...overrides });
const reportTarget = (overrides = {}) => ({ process_name: 'chrome.exe', status: 'cleaned', now_protected: false,
  cleanup_error: null, cleanup_warning: null, priority_error: null, priority_notice: null, ...overrides });
const report = (overrides = {}) => ({
  completed_at_unix_ms: 1772352000000, mode: 'strong', game_active: false, working_set_released_bytes: 300 * MB,
  available_memory_delta_bytes: -52428800, commit_delta_bytes: 0, targets: [], automatic: false, system_cache: null,
  system_cache_error: null, outcome: 'effective', warning: '', ...overrides,
});
const memoryStatus = (overrides = {}) => ({
  available: true, settings: settings(), selected_process_count: 7, running_target_count: 2,
  system: { available_physical_bytes: 12.5 * GB, total_physical_bytes: 32 * GB, memory_load_percent: 61,
    commit_used_bytes: 20 * GB, commit_limit_bytes: 40 * GB, available_commit_bytes: 20 * GB, commit_percent: 50,
    total_page_file_bytes: 8 * GB, available_page_file_bytes: 6 * GB, page_fault_count: 1, page_faults_per_second: 1234.6,
    disk_queue_length: 0.25, disk_write_bytes_per_second: 3 * MB },
  targets: [target(), target({ pid: 5300, process_name: HOSTILE, memory_priority: null, eligible: false, reason: '受保护：' + HOSTILE })],
  last_cleanup: null, auto_cleanup_running: false, auto_cleanup_last_skip: null, error: null, ...overrides,
});

const RANGE = '自动清理可用内存阈值必须在 5% 到 80% 之间';

async function openCard(open, answers = {}, { clock = true } = {}) {
  const session = await open.fake({ clock, beforeScripts: recordToasts,
    script: { answers: { ...READY, resident_status: { pending: true }, memory_optimizer_status: { value: memoryStatus() }, ...answers } } });
  const { page } = session;
  await waitUntil(page, () => document.getElementById('memory-optimizer-detail').textContent.includes('个运行目标')
    || document.getElementById('memory-optimizer-state').textContent === '内存策略不可用', null, 'the first status');
  return page;
}
const openDialog = async (page) => {
  await page.click('#btn-memory-details');
  await waitUntil(page, () => document.getElementById('memory-optimizer-modal').open, null, 'the dialog');
};
const statusReads = (page) => page.evaluate(() => window.__fakeShell.callsOf('memory_optimizer_status').length);
const toasts = (page) => page.evaluate(() => window.__toasts);
const reportLines = (page) => page.$$eval('#memory-last-report .memory-report-line', (l) => l.map((n) => [n.textContent, n.dataset.tone || '']));
const reportGrid = (page, id) => page.$$eval(`#${id} .memory-report-cell`, (cells) => cells.map((c) =>
  [c.querySelector('dt').textContent, c.querySelector('dd').textContent]));

test('memory optimizer: the card, the counters, the targets and a report with its notes', async ({ open }) => {
  const failing = Array.from({ length: 9 }, (_, i) => reportTarget({ process_name: `p${i}.exe`, status: 'failed', cleanup_error: '0x5' }));
  const page = await openCard(open, { memory_optimizer_status: { value: memoryStatus({
    settings: settings({ auto_cleanup_max_disk_write_bytes_per_second: undefined, auto_cleanup_enabled: true }),
    auto_cleanup_last_skip: '缺页速率过高，已跳过',
    last_cleanup: report({ targets: [...failing,
      reportTarget({ process_name: 'quiet.exe', priority_notice: '写入失败：0x80070005' }),
      reportTarget({ process_name: 'noted.exe', priority_notice: '目标已退出' }),
      reportTarget({ process_name: 'gone.exe', now_protected: true, cleanup_error: 'protected now' })],
    system_cache: { outcome: 'partial', available_memory_delta_bytes: 0, system_working_sets_completed: true,
      standby_purge_completed: true, errors: ['Modified List 刷新失败：0xC0000022'], warning: '可能短暂卡顿',
      before_system: { available_physical_bytes: 10 * GB }, after_system: { available_physical_bytes: 11 * GB } } }),
  }) } });
  assert.equal(await text(page, '#memory-optimizer-state'), '自动清理已开启');
  assert.equal(await text(page, '#memory-optimizer-detail'), '强力 · 2 个运行目标 · 可用 12.5 GB · 自动检查中');
  await openDialog(page);
  const counters = await page.$$eval('.memory-counter strong', (cells) => cells.map((c) => c.textContent));
  assert.deepEqual(counters, ['12.5 GB', '20.0 GB / 40.0 GB', '50.0%', '20.0 GB', '6.0 GB / 8.0 GB', '1235', '0.3', '3.0 MB/s', '7', '1']);
  assert.equal(await page.inputValue('#memory-auto-disk-write'), '128', 'a missing disk-write setting');
  assert.equal(await page.inputValue('#memory-auto-threshold'), '18');
  assert.equal(await page.isChecked('#memory-auto-enabled'), true);
  assert.equal(await text(page, '#memory-auto-status'), '缺页速率过高，已跳过');

  // Targets: texts stay text.
  const rows = await page.$$eval('#memory-target-list .memory-target', (list) => list.map((r) => r.textContent));
  assert.deepEqual(rows, ['chrome.exePID 5200 · 内存优先级 P5工作集 420.0 MBPrivate 300.0 MB可清理',
    `${HOSTILE}PID 5300 · 内存优先级 —工作集 420.0 MBPrivate 300.0 MB不可用受保护：${HOSTILE}`]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await text(page, '#memory-target-status'), '可读取');

  // The report: protected targets left out, eight of nine errors and the rest counted.
  assert.deepEqual([await text(page, '#memory-last-outcome'), await page.getAttribute('#memory-last-outcome', 'data-state')],
    ['已释放工作集', 'success']);
  assert.deepEqual(await reportGrid(page, 'memory-last-report'), [['工作集释放', '300.0 MB'], ['可用内存变化', '-50.0 MB'],
    ['Commit 变化', '+0 KB'], ['目标处理', '11 个'], ['工作集完成', '2 个'], ['跳过 / 未完成', '0 / 9'], ['优先级警告', '0 个'],
    ['优先级提示', '1 个']]);
  const lines = await reportLines(page);
  assert.deepEqual(lines.slice(0, 3), [['本次手动清理已追加系统级动作：系统工作集、Standby List；系统缓存可用内存变化 +0 KB。', ''],
    ['Modified List 刷新失败：0xC0000022', 'error'], ['', 'muted']]);
  assert.deepEqual(lines.slice(3).map((l) => l[0]), [...failing.slice(0, 8).map((t) => `${t.process_name}：0x5`),
    '另有 2 条目标明细，请查看日志或缩小后台目标范围。']);
  assert.equal(lines.some(([t]) => t.includes('quiet.exe')), false, 'a permission refusal is no notice');
  assert.deepEqual(await reportGrid(page, 'memory-system-cache-report'), [['执行结果', 'partial'], ['可用内存变化', '+0 KB'],
    ['执行前可用', '10.0 GB'], ['执行后可用', '11.0 GB']]);
  assert.match(await text(page, '#memory-system-cache-report'), /系统工作集已清理；Standby List 已处理/);
});

test('memory optimizer: report and target edge rows', async ({ open }) => {
  const page = await openCard(open, { memory_optimizer_status: { value: memoryStatus({ targets: [], running_target_count: 0,
    last_cleanup: report({ outcome: 'failed', system_cache_error: '已有游戏运行', targets: [
      reportTarget({ process_name: 'a.exe', status: 'skipped', cleanup_warning: '指标受限' }),
      reportTarget({ process_name: 'b.exe', priority_error: '0x57' }),
    ] }) }) } });
  assert.deepEqual([await text(page, '#memory-optimizer-state'), await page.getAttribute('#memory-optimizer-state', 'data-state')],
    ['内存策略待命', 'idle']);
  await openDialog(page);
  assert.equal(await page.getAttribute('#memory-last-outcome', 'data-state'), 'danger');
  assert.equal(await text(page, '#memory-system-cache-report'), '本次未执行系统缓存实验：已有游戏运行');
  assert.deepEqual((await reportLines(page)).map((l) => l[0]), ['系统级清理未能启动：已有游戏运行', '',
    'a.exe：已跳过或指标受限：指标受限', 'b.exe：工作集已清理，但内存优先级未完成：0x57']);
  assert.deepEqual((await reportGrid(page, 'memory-last-report')).slice(4), [['工作集完成', '1 个'], ['跳过 / 未完成', '1 / 0'],
    ['优先级警告', '1 个'], ['优先级提示', '0 个']]);
  assert.equal(await text(page, '#memory-target-status'), '暂无运行目标');
  assert.match(await text(page, '#memory-target-list'), /^当前没有正在运行且符合保护边界的后台目标。/);
});

test('memory optimizer: saving sends the eleven keys, and the back end refusals show', async ({ open }) => {
  const stored = settings({ auto_cleanup_threshold_percent: 20 });
  const page = await openCard(open, {
    memory_optimizer_save_settings: { sequence: [{ error: RANGE }, { value: stored }] },
    memory_optimizer_status: { sequence: [{ value: memoryStatus() }, { value: memoryStatus() }, { value: memoryStatus({ settings: stored }) }] },
  }, { clock: true });
  await openDialog(page);
  await page.fill('#memory-auto-threshold', '70');
  await page.click('#btn-memory-save');
  await waitUntil(page, () => !document.getElementById('memory-optimizer-error').hidden, null, 'the range error');
  assert.equal(await text(page, '#memory-optimizer-error'), RANGE);
  // The next refresh keeps the refusal in view.
  const reads = await statusReads(page);
  await page.clock.runFor(5000);
  await waitUntil(page, (n) => window.__fakeShell.callsOf('memory_optimizer_status').length > n, reads, 'a refresh');
  assert.equal(await text(page, '#memory-optimizer-error'), RANGE);
  const [first] = await page.evaluate(() => window.__fakeShell.callsOf('memory_optimizer_save_settings').map((c) => c.args));
  assert.deepEqual(first, { mode: 'strong', backgroundMemoryPriorityEnabled: true, autoCleanupEnabled: false,
    autoCleanupThresholdPercent: 70, autoCleanupCommitThresholdPercent: 85, autoCleanupIntervalSeconds: 30,
    autoCleanupCooldownSeconds: 180, autoCleanupMinGameUptimeSeconds: 45, autoCleanupMaxDiskQueueLength: 2,
    autoCleanupMaxPageFaultsPerSecond: 5000, autoCleanupMaxDiskWriteBytesPerSecond: 128 * MB });

  await page.fill('#memory-auto-threshold', '20');
  await page.click('#btn-memory-save');
  await waitUntil(page, () => window.__toasts.length === 2, null, 'the save');
  assert.deepEqual(await toasts(page), [['error', `内存优化策略保存失败：${RANGE}`], ['success', '内存优化策略已保存。']]);
  assert.equal(await page.inputValue('#memory-auto-threshold'), '20');
  assert.equal(await page.evaluate(() => document.getElementById('memory-optimizer-modal').open), true, 'the dialog stays open');
});

// Where an element lies in the window: inside it, and the topmost thing at its centre.
// A toast lets clicks through, so it is hit-tested as if it took them: what is drawn
// on top is asked, not what a click would reach.
const seenAt = (page, selector) => page.locator(selector).evaluate((el) => {
  const r = el.getBoundingClientRect();
  const passing = getComputedStyle(el).pointerEvents === 'none';
  if (passing) el.style.pointerEvents = 'auto';
  const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  if (passing) el.style.pointerEvents = '';
  return { inside: r.top >= 0 && r.bottom <= window.innerHeight && r.height > 0, topmost: el === top || el.contains(top) };
});

test('memory optimizer: a value the back end cannot keep is refused beside its field, in a 900 px window', async ({ open }) => {
  const page = await openCard(open, { memory_optimizer_save_settings: { value: settings() } });
  await page.setViewportSize({ width: 1440, height: 900 });
  await openDialog(page);
  const cases = [
    ['#memory-auto-threshold', '12.5', '触发阈值（可用内存 ≤ %）须为 5–80 之间的整数'],
    ['#memory-auto-threshold', '', '触发阈值（可用内存 ≤ %）须为 5–80 之间的整数'],
    ['#memory-auto-threshold', '90', '触发阈值（可用内存 ≤ %）须为 5–80 之间的整数'],
    ['#memory-auto-disk-queue', '2.25', '磁盘队列保护（≤）须为 0.5–20 之间的数（最多一位小数）'],
    ['#memory-auto-disk-write', '-8', '磁盘写入保护（≤ MB/s）须为 8–1024 之间的整数'],
  ];
  for (const [field, typed, reason] of cases) {
    await page.evaluate(() => { window.__toasts.length = 0; });
    await page.fill('#memory-auto-threshold', '18');
    await page.fill(field, typed);
    await page.click('#btn-memory-save');
    await waitUntil(page, () => window.__toasts.length === 1, null, `the refusal of ${typed} in ${field}`);
    assert.deepEqual(await toasts(page), [['error', '内存优化策略保存失败：' + reason]], `${field} ${typed}`);
    assert.equal(await text(page, `${field}-error`), reason);
    assert.equal(await page.getAttribute(field, 'aria-invalid'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement.id), field.slice(1));
    assert.deepEqual(await seenAt(page, `${field}-error`), { inside: true, topmost: true }, `${field} ${typed} on screen`);
    // The toast lies above the dialog's backdrop once it slid in.
    await page.clock.runFor(400);
    await waitUntil(page, () => getComputedStyle(document.querySelector('#memory-optimizer-modal .toast:last-of-type')).transform === 'none', null, 'the toast in place');
    assert.deepEqual(await seenAt(page, '#memory-optimizer-modal .toast:last-of-type'), { inside: true, topmost: true });
    await page.fill(field, field === '#memory-auto-disk-queue' ? '2' : field === '#memory-auto-disk-write' ? '128' : '18');
  }
  assert.equal(await page.evaluate(() => window.__fakeShell.callsOf('memory_optimizer_save_settings').length), 0);

  // Corrected, the mark goes and the save is sent.
  await page.click('#btn-memory-save');
  await waitUntil(page, () => window.__fakeShell.callsOf('memory_optimizer_save_settings').length === 1, null, 'the save');
  await waitUntil(page, () => window.__toasts.at(-1)?.[0] === 'success', null, 'the saved toast');
  assert.equal(await page.locator('.memory-field-error').count(), 0);
  assert.equal(await page.locator('[aria-invalid]').count(), 0);
});

test('memory optimizer: a save whose read-back differs is a failure, shown at the dialog\'s foot', async ({ open }) => {
  // The back end answers, but its stored settings still hold the old threshold.
  const page = await openCard(open, { memory_optimizer_save_settings: { value: settings({ auto_cleanup_threshold_percent: 25 }) } });
  await openDialog(page);
  await page.fill('#memory-auto-threshold', '25');
  await page.click('#btn-memory-save');
  await waitUntil(page, () => window.__toasts.length === 1, null, 'the outcome of the save');
  const reason = '触发阈值（可用内存 ≤ %）回读为 18，未按输入保存';
  assert.deepEqual(await toasts(page), [['error', '内存优化策略保存失败：' + reason]]);
  assert.equal(await text(page, '#memory-optimizer-error'), reason);
  assert.equal(await page.inputValue('#memory-auto-threshold'), '18', 'the field shows what is stored');
  assert.deepEqual(await seenAt(page, '#memory-optimizer-error'), { inside: true, topmost: true });

  // A read-back that cannot be read is no confirmation either.
  await page.evaluate(() => { window.__toasts.length = 0; window.__fakeShell.answer('memory_optimizer_status', { error: '读取失败' }); });
  await page.click('#btn-memory-save');
  await waitUntil(page, () => window.__toasts.length === 1, null, 'the second outcome');
  assert.deepEqual(await toasts(page), [['error', '内存优化策略保存失败：保存后无法回读设置：读取失败']]);
});

test('memory optimizer: cleanup and system cache runs, the confirmation, focus and on-screen refreshes', async ({ open }) => {
  const page = await openCard(open, {
    memory_optimizer_cleanup: { held: true },
    memory_optimizer_system_cache_cleanup: { value: { outcome: 'completed', available_memory_delta_bytes: 3 * MB,
      file_cache_flush_completed: true, errors: [], warning: '', before_system: {}, after_system: {} } },
  });
  // Immediate cleanup: busy while it runs, then the report and a toast.
  await page.click('#btn-memory-cleanup');
  assert.deepEqual(await page.$eval('#btn-memory-cleanup', (b) => [b.disabled, b.getAttribute('aria-busy'),
    b.querySelector('.memory-action-label').textContent, b.querySelector('svg') !== null]), [true, 'true', '清理中…', true]);
  await page.click('#btn-memory-cleanup', { force: true });
  await page.evaluate(() => window.__fakeShell.release('memory_optimizer_cleanup', { value: {
    outcome: 'no_measurable_gain', working_set_released_bytes: 512 * 1024, available_memory_delta_bytes: 0, commit_delta_bytes: 0,
    targets: [], system_cache: null, system_cache_error: null, warning: '' } }));
  await waitUntil(page, () => window.__toasts.length === 1, null, 'the cleanup toast');
  assert.deepEqual(await toasts(page), [['success', '已执行，暂无可测释放：512 KB']]);
  assert.equal(await page.evaluate(() => window.__fakeShell.callsOf('memory_optimizer_cleanup').length), 1);
  assert.deepEqual(await page.$eval('#btn-memory-cleanup', (b) => [b.disabled, b.hasAttribute('aria-busy'),
    b.querySelector('.memory-action-label').textContent]), [false, false, '立即清理']);

  // Declining the confirmation sends nothing; accepting runs the ultimate level.
  await openDialog(page);
  const confirms = [];
  page.on('dialog', (d) => { confirms.push(d.message()); return confirms.length === 1 ? d.dismiss() : d.accept(); });
  await page.click('#btn-memory-system-cleanup');
  assert.equal(await page.evaluate(() => window.__fakeShell.callsOf('memory_optimizer_system_cache_cleanup').length), 0);
  assert.equal(confirms[0], '即将执行手动系统缓存实验：系统工作集 + 文件缓存 + Modified + Standby + 注册表协调 + 物理页合并（最高强度）。'
    + '可能造成缺页、磁盘写入和短暂卡顿，是否继续？');
  await page.click('#btn-memory-system-cleanup');
  await waitUntil(page, () => window.__toasts.length === 2, null, 'the system cache toast');
  assert.deepEqual((await toasts(page))[1], ['warning', '系统缓存实验已完成：+3.0 MB']);
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.callsOf('memory_optimizer_system_cache_cleanup').map((c) => c.args)),
    [{ level: 'ultimate' }]);
  // The manual run's report outlives the next refreshes.
  await page.clock.runFor(5000);
  await waitUntil(page, () => window.__fakeShell.callsOf('memory_optimizer_status').length >= 4, null, 'a refresh');
  assert.match(await text(page, '#memory-system-cache-report'), /文件缓存已刷新/);

  // A refresh leaves the field being typed in alone, and one typed in before it too.
  await page.fill('#memory-auto-threshold', '24');
  await page.fill('#memory-auto-interval', '77');
  const reads = await statusReads(page);
  await page.clock.runFor(5000);
  await waitUntil(page, (n) => window.__fakeShell.callsOf('memory_optimizer_status').length > n, reads, 'the refresh');
  assert.equal(await page.inputValue('#memory-auto-interval'), '77');
  assert.equal(await page.inputValue('#memory-auto-threshold'), '24');
  assert.equal(await page.inputValue('#memory-auto-cooldown'), '180');

  // Closed dialog on another page, or the window in the tray: nothing is read.
  await page.click('[data-memory-close]');
  await page.click('.nav-btn[data-page="optimize"]');
  let before = await statusReads(page);
  await page.clock.runFor(20000);
  assert.equal(await statusReads(page), before, 'another page');
  await page.click('.nav-btn[data-page="monitor"]');
  await waitUntil(page, (n) => window.__fakeShell.callsOf('memory_optimizer_status').length === n + 1, before, 'at once on return');
  await page.evaluate(() => window.__fakeShell.push('window-presentation', false));
  before = await statusReads(page);
  await page.clock.runFor(20000);
  assert.equal(await statusReads(page), before, 'in the tray');
});

test('memory optimizer: a failed read and the browser preview', async ({ open }) => {
  const page = await openCard(open, { memory_optimizer_status: { error: '读取内存计数器失败：0x5' } });
  assert.deepEqual([await text(page, '#memory-optimizer-state'), await text(page, '#memory-optimizer-detail'),
    await page.isDisabled('#btn-memory-cleanup')], ['内存策略不可用', '读取内存计数器失败：0x5', true]);
  await openDialog(page);
  assert.equal(await text(page, '#memory-optimizer-error'), '读取内存计数器失败：0x5');

  const { page: plain } = await open.preview({ beforeScripts: recordToasts });
  await waitUntil(plain, () => document.getElementById('memory-optimizer-state').textContent === '内存策略不可用', null, 'the preview card');
  assert.equal(await text(plain, '#memory-optimizer-detail'), '浏览器预览不会执行真实内存清理，请使用桌面版查看 Windows 指标。');
  await plain.click('#btn-memory-details');
  await plain.click('#btn-memory-save');
  assert.deepEqual(await plain.evaluate(() => window.__toasts), [['warning', '浏览器预览不会保存桌面内存策略。']]);
  assert.equal(await plain.isDisabled('#btn-memory-system-cleanup'), true);
});
