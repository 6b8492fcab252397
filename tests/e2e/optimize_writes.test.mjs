// The optimize page's writes in the fake shell: the confirmations before a switch
// changes, the read-back after it, and the write protection after a mismatch.
import assert from 'node:assert/strict';
import { text } from './expect.mjs';
import { row, catalogue, openOptimize, settled, card, notice, dialogText } from './optimize_fixture.mjs';

const test = globalThis.e2eTest;
const PROTECTION = '操作或恢复未能完整确认，已停止后续写入。请检查失败原因与原始快照；重新读取不会解除此限制。';
const THEORIZED = '此项为 THEORIZED，不进入批量应用，也未证明能改善本机游戏性能。';

const toggle = (page, id) => page.click(`${card(id)} .opt-switch`);
const writes = (page) => page.evaluate(() => window.__fakeShell.calls
  .filter((c) => ['tweak_apply', 'tweak_disable'].includes(c.command)).map((c) => [c.command, c.args]));
const checked = (page, id) => page.locator(`${card(id)} [data-opt-toggle]`).isChecked();

test('optimize: confirmations before a switch changes, and the texts after it', async ({ open }) => {
  const rows = [
    ...catalogue(),
    row('core_parking_off', { applied: true }), // on, no snapshot, resettable
    // on, its record there but unreadable for the moment
    row('fth_off', { applied: true, snapshot_error: '原始快照 fth_off_1_a 无法读取（文件正被使用）' }),
  ];
  const { page } = await openOptimize(open, { rows, answers: {
    tweak_apply: { value: { applied: true, snapshot_id: 's1', requires_reboot: false } },
    tweak_disable: { value: { applied: false, mode: 'windows_default', recovery_snapshot_id: 'r1' } },
    tweak_probe: { sequence: [{ value: { applied: true, current_value: { supported: true } } }] },
  } });

  // A measured entry asks nothing.
  await toggle(page, 'pointer_accel_off');
  await settled(page);
  assert.deepEqual(await writes(page), [['tweak_apply', { id: 'pointer_accel_off' }]]);
  assert.equal(await text(page, `${card('pointer_accel_off')} .opt-feedback`), '已应用并回读。');
  assert.deepEqual(await notice(page), { text: '关闭指针加速：已应用并回读。', tone: 'success' });
  assert.equal(await text(page, `${card('pointer_accel_off')} .tweak-status-label`), '已应用 · 回读一致');

  const cases = [
    { id: 'game_dvr_capture_off', title: '应用此单项设置？', kicker: '关闭 GameDVR 录制捕获', body: THEORIZED,
      actions: ['关闭', '应用设置'] },
    { id: 'windows_search_off', title: '确认停用这项功能？', kicker: '禁用 Windows Search',
      body: THEORIZED + '功能影响索引搜索受影响。修改范围WSearch：禁用启动并停止服务。恢复方式保存原启动类型、延迟启动标记和运行状态；' +
        '关闭本项时恢复原值，不猜测系统默认值。收益边界手动且已停止的服务不等于持续后台负载；本项不提供性能收益承诺。',
      actions: ['关闭', '接受影响并停用'] },
    { id: 'core_parking_off', title: '恢复 Windows 默认值？', kicker: '禁用核心停泊',
      body: '没有本工具记录的原始快照。此操作恢复 Windows 默认值，不是修改前的原始值。操作前会保存当前状态，失败保留恢复记录。',
      actions: ['关闭', '确认恢复默认值'] },
    { id: 'fth_off', title: '原始快照暂时无法读取', kicker: '关闭容错堆（FTH）',
      body: '本工具记录过原始快照，但现在无法读取：原始快照 fth_off_1_a 无法读取（文件正被使用）。' +
        '重新读取成功后将按原始快照恢复修改前的值。',
      actions: ['关闭', '重新读取快照'] },
  ];
  const reads = () => page.evaluate(() => window.__fakeShell.callsOf('tweak_list').length);
  // Declining sends nothing and the switch shows the real state again.
  for (const c of cases) {
    await page.fill('#optimization-search', c.id);
    const before = await checked(page, c.id);
    await toggle(page, c.id);
    await page.waitForSelector('#optimization-dialog[open]');
    assert.deepEqual(await dialogText(page), { open: true, title: c.title, kicker: c.kicker, body: c.body,
      actions: c.actions }, c.id);
    // No list read while the question is open, not even a forced one.
    const readsBefore = await reads();
    await page.evaluate(() => window.loadTweakList({ force: true }));
    assert.equal(await reads(), readsBefore, c.id);
    await page.keyboard.press('Escape');
    assert.equal((await dialogText(page)).open, false);
    assert.equal(await checked(page, c.id), before, c.id);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-opt-toggle')), c.id,
      'the focus went back to the switch');
  }
  assert.equal((await writes(page)).length, 1);
  await page.fill('#optimization-search', '');

  // Accepted, but the entry could no longer be read meanwhile (as a read in between
  // would leave it): the state is checked again and nothing is sent.
  await toggle(page, 'game_dvr_capture_off');
  await page.waitForSelector('#optimization-dialog[open]');
  await page.evaluate(() => {
    Object.assign(window.OptimizationItems.optItem('game_dvr_capture_off'),
      { applied: null, probe_error: '列表刷新失败，状态已失效' });
    window.OptimizationItems.renderTweakPage();
  });
  await page.click('#optimization-confirm');
  await settled(page);
  assert.equal((await writes(page)).length, 1, 'nothing sent after the question');
  assert.equal(await page.isDisabled(`${card('game_dvr_capture_off')} [data-opt-toggle]`), true);

  // Accepting the default reset sends it with allowDefaultReset.
  await page.evaluate(() => window.__fakeShell.answer('tweak_probe',
    { value: { applied: false, current_value: { supported: true } } }));
  await toggle(page, 'core_parking_off');
  await page.click('#optimization-confirm');
  await settled(page);
  assert.deepEqual((await writes(page))[1], ['tweak_disable', { id: 'core_parking_off', allowDefaultReset: true }]);
  assert.equal(await text(page, `${card('core_parking_off')} .opt-feedback`), '已恢复 Windows 默认值并回读。');

  // A reboot entry's apply lands in the reboot count.
  await page.evaluate(() => window.__fakeShell.answer('tweak_probe', { value: { applied: true, current_value: {} } }));
  await toggle(page, 'mpo_off');
  await page.click('#optimization-confirm');
  await settled(page);
  assert.equal(await text(page, `${card('mpo_off')} .opt-feedback`), '已应用并回读，仍待重启确认。');
  assert.equal(await text(page, `${card('mpo_off')} .tweak-status-label`), '待重启确认');
  assert.equal(await text(page, '#optimization-reboot-count'), '1');
});

test('optimize: a write rewrites its own card in place and leaves the other cards as they are', async ({ open }) => {
  const { page } = await openOptimize(open, { answers: {
    tweak_apply: { value: { applied: true, snapshot_id: 's1', requires_reboot: false } },
    tweak_probe: { value: { applied: true, current_value: { supported: true } } },
  } });
  const id = 'pointer_accel_off';
  // Every element of the list as it was, and every change of text or children outside
  // the written card (the busy state may only disable and enable controls in place).
  await page.evaluate((id) => {
    const list = document.getElementById('tweak-list-container');
    window.__elements = [...list.querySelectorAll('*')];
    window.__foreign = [];
    new MutationObserver((records) => {
      for (const r of records) {
        const node = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
        const inCard = node.closest('.tweak') && node.closest('.tweak').getAttribute('data-tweak-id') === id;
        if (!inCard && !(r.type === 'attributes' && ['disabled', 'title'].includes(r.attributeName))) {
          window.__foreign.push(`${r.type} ${r.attributeName || ''} ${node.className}`);
        }
      }
    }).observe(list, { subtree: true, childList: true, attributes: true, characterData: true });
  }, id);
  await toggle(page, id);
  await settled(page);
  assert.equal(await text(page, `${card(id)} .tweak-status-label`), '已应用 · 回读一致');
  assert.equal(await checked(page, id), true);
  assert.deepEqual(await page.evaluate(() => window.__foreign), []);
  assert.deepEqual(await page.evaluate((id) => {
    const kept = new Set(window.__elements);
    const card = document.querySelector(`[data-tweak-id="${id}"]`);
    return { card: kept.has(card), switch: kept.has(card.querySelector('[data-opt-toggle]')),
      focused: document.activeElement === card.querySelector('[data-opt-toggle]'),
      others: [...document.querySelectorAll('#tweak-list-container .tweak')].filter((c) => c !== card)
        .every((c) => kept.has(c) && [...c.querySelectorAll('*')].every((e) => kept.has(e))) };
  }, id), { card: true, switch: true, focused: true, others: true });
});

test('optimize: a read-back that disagrees stops every further write for good', async ({ open }) => {
  const { page } = await openOptimize(open, { answers: {
    tweak_apply: { value: { applied: true, snapshot_id: 's1', requires_reboot: false } },
    // The write answered, but the system still reads as off.
    tweak_probe: { value: { applied: false, current_value: { supported: true } } },
  } });
  await toggle(page, 'pointer_accel_off');
  await settled(page);
  const mismatch = '操作返回后系统状态与目标不一致，不能确认成功';
  assert.deepEqual(await notice(page), { text: `关闭指针加速：${mismatch}。${PROTECTION}`, tone: 'error' });
  assert.equal(await text(page, `${card('pointer_accel_off')} .opt-error`), mismatch);
  assert.equal(await text(page, `${card('pointer_accel_off')} .opt-feedback`),
    '操作未完成，已停止后续写入。请查看下方失败原因。');
  const usable = () => page.locator('[data-opt-toggle]:not([disabled])').count();
  assert.equal(await usable(), 0);
  // A fresh read shows the protection again and keeps every switch off limits.
  await page.click('#optimization-refresh');
  await settled(page);
  assert.equal(await usable(), 0);
  assert.deepEqual(await notice(page), { text: PROTECTION, tone: 'error' });
  assert.equal(await text(page, `${card('pointer_accel_off')} .opt-error`), mismatch, 'the error survives the read');
  assert.equal(await page.getAttribute('#optimization-batch-overview', 'data-state'), 'blocked');
  assert.equal(await text(page, '#optimization-eligible-count'), '暂停');
  assert.equal(await text(page, '#optimization-batch-summary'), '失败保护 · 查看原因');
  assert.equal(await page.isDisabled('#btn-one-click'), true);
  await page.selectOption('#optimization-state-filter', 'limited');
  assert.equal(await page.locator('#tweak-list-container .tweak').count(), 9, 'everything is limited now');
  await page.selectOption('#optimization-state-filter', 'all');

  // A state validation writes nothing and stays allowed.
  await page.click(`${card('sysmain_off')} [data-opt-test]`);
  await settled(page);
  assert.match(await text(page, `${card('sysmain_off')} .opt-feedback`),
    /^验证完成 · \d\d:\d\d:\d\d：当前未应用此设置。本次仅检查状态，未修改设置或进行性能测试。$/);
  assert.deepEqual(await notice(page), { text: '禁用 SysMain：状态读取成功，结果已显示在对应卡片。未进行性能测试。', tone: 'success' });
  // The batch status explains the pause.
  await page.click('#optimization-batch-status');
  const status = await dialogText(page);
  assert.equal(status.title, '批量应用已暂停');
  const paused = ['应用本机最优计时器精度', '关闭指针加速', '降低鼠标后台节流', '关闭音频增强']
    .map((name) => name + '失败保护中，暂停写入').join('');
  assert.equal(status.body, PROTECTION + '关闭指针加速' + mismatch + '目录允许批量 4 项；状态与参数就绪 4 项。已符合目标的项目不重复写入。' +
    '仅 MEASURED、允许一键、已实现且非只读的项目可成为候选；还需状态读取成功、设备支持、参数合法且没有写入保护。' +
    'MEASURED 是目录证据分类，不代表已证明本机收益。' + paused + '其余 8 项不进入批量。执行时仍须通过权限、安全检查、原值快照和写后回读。');
  assert.equal((await page.evaluate(() => window.__fakeShell.callsOf('tweak_apply').length)), 1);
});

test('optimize: a failed state validation engages no protection', async ({ open }) => {
  const { page } = await openOptimize(open, { answers: { tweak_probe: { error: '服务控制管理器拒绝访问' } } });
  await page.click(`${card('sysmain_off')} [data-opt-test]`);
  await settled(page);
  assert.equal(await text(page, `${card('sysmain_off')} .opt-feedback`), '验证失败：无法确认当前状态。本次没有修改设置，可重新验证。');
  assert.deepEqual(await notice(page), { text: '状态验证失败：服务控制管理器拒绝访问', tone: 'error' });
  assert.equal(await page.evaluate(() => window.OptimizationItems.opt.blocked), '');
  assert.equal(await text(page, `${card('sysmain_off')} .tweak-status-label`), '读取失败');
});

test('optimize: a timer write hands the configuration to the timer summary', async ({ open }) => {
  const { page } = await openOptimize(open, {
    answers: {
      tweak_apply: { value: { applied: true, snapshot_id: 's1', requires_reboot: false } },
      tweak_disable: { value: { applied: false, mode: 'exact_snapshot' } },
      tweak_probe: { sequence: [{ value: { applied: true, current_value: { target_ms: 0.5, min_ms: 0.5, max_ms: 15.625 } } },
        { value: { applied: false, current_value: { target_ms: 0.5, min_ms: 0.5, max_ms: 15.625 } } }] },
      timer_precision: { sequence: [{ value: { enabled: true, owned_ms: 0.5 } }, { error: '计时器忙' }] },
    },
  });
  // The baseline page's summary is replaced once the page scripts have set it.
  await page.evaluate(() => {
    window.__summaries = [];
    window.refreshTimerSummary = (config) => window.__summaries.push(config);
  });
  await toggle(page, 'timer_precision');
  await settled(page);
  assert.deepEqual(await page.evaluate(() => window.__summaries), [{ enabled: true, owned_ms: 0.5 }]);
  assert.deepEqual(await notice(page), { text: '应用本机最优计时器精度：已应用并回读。', tone: 'success' });
  // The restore counts as done even when the summary cannot be read; the notice says so.
  await toggle(page, 'timer_precision');
  await settled(page);
  assert.equal(await text(page, `${card('timer_precision')} .opt-feedback`), '已恢复原始设置并回读。');
  assert.deepEqual(await notice(page), {
    text: '应用本机最优计时器精度：已恢复原始设置并回读。设置已回读，但计时器摘要读取失败。', tone: 'error' });
  assert.equal(await page.evaluate(() => window.OptimizationItems.opt.blocked), '');
});

test('optimize: a restore whose record could not be removed says so and reads the list again', async ({ open }) => {
  const pointer = (over) => catalogue().map((r) => (r.id === 'pointer_accel_off' ? { ...r, can_revert: true, ...over } : r));
  const cleanup = '快照目录无法读取: 拒绝访问。 (os error 5)';
  // Off after the restore, its record still listed.
  const { page } = await openOptimize(open, { answers: {
    tweak_list: { sequence: [{ value: pointer({ applied: true }) }, { value: pointer({ applied: false }) }] },
    tweak_disable: { value: { applied: false, mode: 'exact_snapshot', snapshot_cleanup_error: cleanup } },
    tweak_probe: { value: { applied: false, current_value: { supported: true } } },
  } });
  const reads = () => page.evaluate(() => window.__fakeShell.callsOf('tweak_list').length);
  const readsBefore = await reads();
  await toggle(page, 'pointer_accel_off');
  await settled(page);
  const said = `已恢复原始设置并回读。恢复记录未能清理：${cleanup}。`;
  assert.equal(await text(page, `${card('pointer_accel_off')} .opt-feedback`), said);
  assert.equal(await reads(), readsBefore + 1);
  assert.equal(await page.evaluate(() => window.OptimizationItems.opt.blocked), '');
});

test("optimize: a reload keeps a card's message only while its state is unchanged", async ({ open }) => {
  const rows = [...catalogue(), row('usb_selective_suspend', { evidence_level: 'Measured', one_click: true })];
  const ids = ['pointer_accel_off', 'raw_mouse_throttle', 'audio_enhance_off', 'usb_selective_suspend'];
  const { page } = await openOptimize(open, { rows, answers: {
    tweak_apply: { value: { applied: true, snapshot_id: 's1', requires_reboot: false } },
    tweak_probe: { value: { applied: true, current_value: { supported: true } } },
  } });
  for (const id of ids) {
    await toggle(page, id);
    await settled(page);
    assert.equal(await text(page, `${card(id)} .opt-feedback`), '已应用并回读。', id);
  }
  const cases = [
    { id: 'pointer_accel_off', row: { applied: true, current_value: { supported: true } }, kept: true },
    { id: 'raw_mouse_throttle', row: { applied: true, current_value: { supported: true, status_text: '外部程序已改写' } },
      kept: false },
    { id: 'audio_enhance_off', row: { applied: false, current_value: { supported: true } }, kept: false },
    { id: 'usb_selective_suspend', row: { applied: true, current_value: { supported: true }, probe_error: '读取超时' },
      kept: false },
  ];
  const reread = rows.map((r) => {
    const c = cases.find((x) => x.id === r.id);
    return c ? { ...r, ...c.row } : r;
  });
  await page.evaluate((value) => window.__fakeShell.answer('tweak_list', { value }), reread);
  await page.click('#optimization-refresh');
  await settled(page);
  for (const c of cases) {
    assert.equal(await page.locator(`${card(c.id)} .opt-feedback`).count(), c.kept ? 1 : 0, c.id);
  }
});

test('optimize: a half-made change offers its off; a record unreadable for a moment is read again before the default', async ({ open }) => {
  const unreadable = { applied: true, snapshot_error: '原始快照 fth_off_1_a 无法读取（文件正被使用）' };
  const rows = (fth) => [
    row('pointer_accel_off', { evidence_level: 'Measured', one_click: true, unfinished_change: true, can_revert: true }),
    row('fth_off', fth),
  ];
  const { page } = await openOptimize(open, { rows: rows(unreadable), answers: {
    tweak_list: { sequence: [{ value: rows(unreadable) }, { value: rows({ applied: true, can_revert: true }) }] },
    tweak_disable: { value: { applied: false, mode: 'exact_snapshot' } },
    tweak_probe: { value: { applied: false, current_value: { supported: true } } },
  } });
  // Half put back, it reads as off; its switch stands on, and turning it off puts the
  // record back.
  assert.equal(await text(page, `${card('pointer_accel_off')} .tweak-status-label`), '未完成的更改');
  assert.equal(await checked(page, 'pointer_accel_off'), true);
  await toggle(page, 'pointer_accel_off');
  await settled(page);
  assert.deepEqual(await writes(page), [['tweak_disable', { id: 'pointer_accel_off', allowDefaultReset: false }]]);
  assert.equal(await text(page, `${card('pointer_accel_off')} .tweak-status-label`), '未应用');
  assert.equal(await checked(page, 'pointer_accel_off'), false);

  // The retry reads the list again; the record reads now, so no default is offered.
  await toggle(page, 'fth_off');
  await page.waitForSelector('#optimization-dialog[open]');
  assert.equal((await dialogText(page)).title, '原始快照暂时无法读取');
  await page.click('#optimization-confirm');
  await settled(page);
  assert.deepEqual((await writes(page))[1], ['tweak_disable', { id: 'fth_off', allowDefaultReset: false }]);
  assert.equal((await dialogText(page)).open, false);
  assert.equal(await page.evaluate(() => window.__fakeShell.callsOf('tweak_list').length), 2);
});
