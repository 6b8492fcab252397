// The power plan page's start, its status reads and polling, the summary, the
// status line and the action bar, in the fake shell.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { waitUntil } from './expect.mjs';
import { openPower, statusView, settingsAnswer, inventory, actions, waitForRequests, settled, textOf, ACTIVE, OTHER }
  from './power_fixture.mjs';

const test = globalThis.e2eTest;

const summary = (page) => page.evaluate(() => {
  const shown = (id) => !document.getElementById(id).hidden;
  const line = document.getElementById('power-plan-status');
  return {
    line: line.classList.contains('is-routine') ? null : line.textContent,
    state: document.getElementById('power-plan-apply-state').textContent,
    cancel: shown('btn-power-plan-cancel'), apply: shown('btn-power-plan-apply'),
    restore: shown('btn-power-plan-restore') ? document.getElementById('btn-power-plan-restore').textContent : null,
    bar: shown('power-plan-actions'), progress: shown('power-plan-progress'),
  };
});

test('power: the first show reads once, a second show only retries what failed, another login drops late answers', async ({ open }) => {
  const { page } = await openPower(open, { routes: { status: { sequence: [{ error: '服务未就绪' }, { value: statusView() }] } } });
  await waitUntil(page, () => document.getElementById('power-plan-status').textContent === '状态读取失败：服务未就绪',
    null, 'the failed status read');
  assert.deepEqual(await actions(page), ['inspect_settings', 'status']);
  // Nothing was read: the plan and its state are unknown, not still being read.
  assert.deepEqual([await textOf(page, 'power-plan-active-name'), await textOf(page, 'power-plan-apply-state')],
    ['方案未知', '状态未知']);
  assert.equal(await page.isHidden('#power-plan-status'), false);

  // Showing it again polls again, but the settings read that worked is not repeated.
  await page.evaluate(() => window.loadPage('power-plan'));
  await settled(page);
  assert.deepEqual(await actions(page), ['inspect_settings', 'status', 'status']);
  assert.equal(await textOf(page, 'power-plan-active-name'), '游戏方案');
  assert.equal(await page.isHidden('#power-plan-status'), true, 'a routine status line is not displayed');
  await page.evaluate(() => window.loadPage('power-plan'));
  await page.evaluate(() => window.loadPage('power-plan'));
  assert.equal((await actions(page)).length, 3, 'nothing sent while both reads worked');

  // A login change while answers are on their way: they are dropped, the page reads anew.
  await page.evaluate(() => window.__fakeShell.answer('power_plan', { route: 'request.action', routes: {
    status: { held: true }, inspect_settings: { held: true } } }));
  await page.evaluate(() => window.__account.next());
  await waitForRequests(page, 5);
  await page.evaluate(() => window.__account.next());
  await waitForRequests(page, 7);
  assert.deepEqual((await actions(page)).slice(3), ['inspect_settings', 'status', 'inspect_settings', 'status']);
  const late = settingsAnswer(inventory(undefined, { scheme_guid: OTHER }), { active_name: '过期方案' });
  await page.evaluate((answer) => {
    window.__fakeShell.release('power_plan', { value: answer });
    window.__fakeShell.release('power_plan', { value: answer });
  }, late);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.equal(await textOf(page, 'power-plan-active-name'), '游戏方案', 'the late answers changed nothing');
  await page.evaluate((answer) => {
    window.__fakeShell.release('power_plan', { value: answer });
    window.__fakeShell.release('power_plan', { value: answer });
  }, settingsAnswer(inventory(), { active_name: '新账号方案' }));
  await waitUntil(page, () => document.getElementById('power-plan-active-name').textContent === '新账号方案', null, 'the new answers');
  assert.equal(await textOf(page, 'power-plan-inventory-name'), '新账号方案');
});

test('power: polls every 1.5 s only while a task runs, with the progress block and the cancel button', async ({ open }) => {
  const runningView = (percent) => statusView({ phase: 'measuring_candidates', progress_percent: percent, progress_detail: '测量候选方案',
    message: '正在测量', profiles: undefined });
  const { page } = await openPower(open, { clock: true, routes: { status: { sequence: [
    { value: runningView(40) }, { value: runningView(140) }, { value: statusView({ phase: 'ready_to_apply', profiles: undefined }) },
  ] } } });
  await waitForRequests(page, 2);
  await waitUntil(page, () => document.getElementById('power-plan-progress-percent').textContent === '40%', null, 'the first view');
  assert.deepEqual(await summary(page), { line: '正在测量', state: '未修改', cancel: true, apply: false, restore: null, bar: true,
    progress: true });
  assert.equal(await textOf(page, 'power-plan-progress-detail'), '测量候选方案');
  assert.equal(await page.getAttribute('#power-plan-progress-track', 'aria-valuenow'), '40');
  await page.clock.runFor(1499);
  assert.equal((await actions(page)).filter((a) => a === 'status').length, 1, 'not before 1.5 s');
  await page.clock.runFor(1);
  await waitUntil(page, () => document.getElementById('power-plan-progress-percent').textContent === '100%', null, 'the second view');
  assert.equal(await page.evaluate(() => document.getElementById('power-plan-progress-bar').style.width), '100%');
  await page.clock.runFor(1500);
  await waitUntil(page, () => document.getElementById('power-plan-progress').hidden, null, 'the task ended');
  assert.deepEqual(await summary(page), { line: null, state: '已恢复，待确认', cancel: false, apply: true, restore: '恢复原方案',
    bar: true, progress: false });
  await page.clock.runFor(6000);
  assert.equal((await actions(page)).filter((a) => a === 'status').length, 3, 'polling stopped');
});

test('power: the status line, the plan state and the action bar follow the status view', async ({ open }) => {
  const noLibrary = { profiles: undefined };
  const cases = [
    [{}, { line: null, state: '未修改', cancel: false, apply: false, restore: null, bar: false, progress: false }],
    [{ phase: 'failed', message: '校准失败' }, { line: '校准失败', state: '未修改', cancel: false, apply: false, restore: null, bar: false,
      progress: false }],
    [{ profiles: { revision: 1, profiles: [], recovery_required: true }, message: '需要恢复' }, { line: '需要恢复', state: '未修改',
      cancel: false, apply: false, restore: null, bar: false, progress: false }],
    [{ ...noLibrary, phase: 'applied' }, { line: null, state: '推荐方案生效', cancel: false, apply: false, restore: '恢复原方案',
      bar: true, progress: false }],
    [{ ...noLibrary, phase: 'ready_to_apply', custom: { active: true } }, { line: null, state: '自定义方案生效', cancel: false,
      apply: false, restore: '恢复个性化调整前方案', bar: true, progress: false }],
    [{ phase: 'applied', custom: { active: false } }, { line: null, state: '自定义方案未生效', cancel: false, apply: false,
      restore: null, bar: false, progress: false }],
    [{ phase: 'restoring', custom: { active: false } }, { line: '空闲', state: '自定义方案未生效', cancel: true, apply: false,
      restore: null, bar: true, progress: true }],
  ];
  const { page } = await openPower(open, { routes: { status: { sequence: cases.map(([over]) => ({ value: statusView(over) })) } } });
  for (const [at, [over, expected]] of cases.entries()) {
    if (at > 0) await page.evaluate(() => window.__account.next());
    await waitUntil(page, (n) => window.__powerRequests().filter((r) => r.action === 'status').length > n
      && document.getElementById('power-plan-apply-state').textContent !== '读取中', at, `view ${at}`);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 20)));
    assert.deepEqual(await summary(page), expected, JSON.stringify(over));
    assert.equal(await page.isHidden('#power-plan-recovery'), !(over.profiles && over.profiles.recovery_required), `banner ${at}`);
    assert.equal(await page.isHidden('#btn-power-plan-start'), true);
    assert.equal(await page.isDisabled('#btn-power-plan-start'), true);
  }
  assert.equal(await textOf(page, 'power-plan-progress-detail'), '个性化配置，未经校准');
});

test('power: apply asks first, restore does not, both read the settings again; a failure is shown', async ({ open }) => {
  const ready = statusView({ phase: 'ready_to_apply', profiles: undefined });
  const { page } = await openPower(open, { routes: {
    status: { value: ready },
    apply_recommendation: { value: statusView({ phase: 'applied', profiles: undefined }) },
    restore: { error: '原方案不存在' },
  } });
  await settled(page);
  await page.click('#btn-power-plan-apply');
  await page.waitForSelector('#app-confirm-modal[open]');
  assert.equal(await textOf(page, 'app-confirm-title'), '确认应用推荐方案');
  assert.equal(await textOf(page, 'app-confirm-message'), '应用后会切换到校准生成的电源方案；仍可随时恢复原方案。');
  assert.equal(await textOf(page, 'app-confirm-accept'), '确认应用');
  await page.click('#app-confirm-cancel');
  assert.deepEqual(await actions(page), ['inspect_settings', 'status']);
  await page.click('#btn-power-plan-apply');
  await page.click('#app-confirm-accept');
  await waitForRequests(page, 4);
  assert.deepEqual((await actions(page)).slice(2), ['apply_recommendation', 'inspect_settings']);
  await waitUntil(page, () => document.getElementById('power-plan-apply-state').textContent === '推荐方案生效', null, 'applied');
  await page.click('#btn-power-plan-restore');
  await waitUntil(page, () => document.getElementById('power-plan-status').textContent === '操作未完成：原方案不存在', null, 'the failure');
  assert.equal(await page.isHidden('#power-plan-status'), false);
  assert.deepEqual((await actions(page)).slice(4), ['restore'], 'no settings read after a failed restore');
});

test('power: another program switching the active scheme locks the editor until the settings are read again', async ({ open }) => {
  const { page } = await openPower(open, { routes: { status: { sequence: [{ value: statusView() },
    { value: statusView({ active_guid: OTHER, active_name: '平衡' }) }] } } });
  await settled(page);
  assert.equal(await page.isDisabled('#btn-power-plan-save-as'), false);
  await page.evaluate(() => window.__account.next());
  await waitUntil(page, () => document.getElementById('power-plan-inventory-status').textContent === '方案已切换，正在更新设置…',
    null, 'the lock');
  assert.equal(await page.isDisabled('#btn-power-plan-save-as'), true);
  assert.equal(await page.isDisabled('[data-power-edit="core_parking_min_cores:ac"]'), true);
});

test('power: a plain browser shows the desktop-only reason for both reads', async ({ open }) => {
  const { page } = await open.preview();
  await page.evaluate(() => window.loadPage('power-plan'));
  await waitUntil(page, () => document.getElementById('power-plan-inventory-status').textContent.startsWith('读取失败'), null, 'the reads fail');
  assert.equal(await textOf(page, 'power-plan-status'), '状态读取失败：系统能力仅可在 Brumel 桌面应用中使用');
  assert.equal(await textOf(page, 'power-plan-inventory-status'), '读取失败：系统能力仅可在 Brumel 桌面应用中使用');
  assert.equal(await page.isDisabled('#btn-power-plan-save-as'), true);
});

test('power: the info dialog describes the last status view', async ({ open }) => {
  const { page } = await openPower(open);
  await settled(page);
  await page.click('#btn-power-plan-info');
  const pairs = await page.$$eval('#power-plan-info-body > *', (nodes) => nodes.map((n) => n.textContent));
  assert.deepEqual(pairs, ['当前活动方案', '游戏方案', '方案 GUID', ACTIVE, '状态', '未修改', '已保存方案', '2', '配置说明',
    '手动配置不代表已测得性能收益。']);
  await page.click('#power-plan-info-dialog [aria-label="关闭方案详情"]');
  assert.equal(await page.evaluate(() => document.getElementById('power-plan-info-dialog').open), false);
  assert.equal(await textOf(page, 'power-plan-library-count'), '2');
});

test('power: the layout narrows with the window; screenshots at 1440×900 and 1180×760', async ({ open, out }) => {
  const { page } = await openPower(open);
  await settled(page);
  const layout = () => page.evaluate(() => {
    const row = document.querySelector('.power-setting-row');
    const list = document.querySelector('.power-setting-rows').getBoundingClientRect();
    const inspector = document.querySelector('.power-setting-inspector').getBoundingClientRect();
    return {
      columns: getComputedStyle(row).gridTemplateColumns.split(' ').slice(1).join(' '),
      fact: getComputedStyle(document.querySelector('.power-plan-fact')).display !== 'none',
      inspectorBelow: inspector.top >= list.bottom,
    };
  });
  const cases = [
    [{ width: 1440, height: 900 }, { columns: '84px 84px 48px', fact: true, inspectorBelow: false }, 'power-plan-1440x900.png'],
    [{ width: 1180, height: 760 }, { columns: '64px 64px 40px', fact: true, inspectorBelow: false }, 'power-plan-1180x760.png'],
    [{ width: 900, height: 700 }, { columns: '64px 64px 40px', fact: false, inspectorBelow: false }, null],
    [{ width: 700, height: 700 }, { columns: '64px 64px 40px', fact: false, inspectorBelow: true }, null],
  ];
  for (const [viewport, expected, shot] of cases) {
    await page.setViewportSize(viewport);
    assert.deepEqual(await layout(), expected, JSON.stringify(viewport));
    if (shot) await page.screenshot({ path: join(out, shot) });
  }
});
