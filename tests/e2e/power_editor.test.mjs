// The power plan page's editor in the fake shell: pending edits, their validation,
// the save requests in both modes, their confirmations, and a failed save.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';
import { openPower, profileRoutes, settings, inventory, settingsAnswer, statusView, plan, requests, actions, waitForRequests, settled,
  rowByName, textOf, ACTIVE, OTHER } from './power_fixture.mjs';

const test = globalThis.e2eTest;

const PARKING_AC = '[data-power-edit="core_parking_min_cores:ac"]';
const PARKING_DC = '[data-power-edit="core_parking_min_cores:dc"]';
const BOOST_AC = '[data-power-edit="boost_mode:ac"]';
// Values are edited in the inspector of the selected setting.
const edit = async (page, name, selector, value) => {
  await page.click(rowByName(name));
  if (selector.includes('boost_mode')) await page.selectOption(selector, value);
  else await page.fill(selector, value);
};
const PARKING = '处理器性能核心放置最小核心数';
const saves = async (page) => (await requests(page)).filter((r) => r.action === 'manage_profiles').map((r) => r.profile);
const confirmation = (page) => page.evaluate(() => ({
  title: document.getElementById('app-confirm-title').textContent,
  message: document.getElementById('app-confirm-message').textContent,
  accept: document.getElementById('app-confirm-accept').textContent,
}));
const settledAfter = (page, count) => waitUntil(page, (n) => window.__powerRequests().length >= n
  && !document.getElementById('power-plan-inventory-status').textContent.startsWith('正在读取'), count, `${count} requests settle`);

test('power editor: a value typed back drops its pending edit; a changed current value drops it with a note', async ({ open }) => {
  const changed = settings();
  changed[0] = { ...changed[0], dc: 20 };
  const { page } = await openPower(open, { routes: { inspect_settings: { sequence: [
    { value: settingsAnswer() }, { value: settingsAnswer() }, { value: settingsAnswer(inventory(changed)) },
  ] } } });
  await settled(page);
  await page.fill(PARKING_AC, '80');
  await page.fill(PARKING_DC, '15');
  assert.equal(await textOf(page, 'power-plan-draft-count'), '2 项未应用修改');
  const row = rowByName('处理器性能核心放置最小核心数');
  assert.equal(await page.$eval(row, (r) => [...r.children].map((c) => c.textContent).join(' | ')), '处理器性能核心放置最小核心数已修改 | 80 % | 15 % | 隐藏');
  assert.equal(await page.getAttribute(`${row} .power-setting-value >> nth=0`, 'title'), '未保存；原值 100 %');
  await page.selectOption('#power-plan-setting-kind', 'changed');
  assert.equal(await page.isVisible(rowByName('处理器性能提升模式')), false);
  await page.selectOption('#power-plan-setting-kind', 'all');
  await page.fill(PARKING_AC, '100');
  assert.equal(await textOf(page, 'power-plan-draft-count'), '1 项未应用修改');
  assert.equal(await page.isDisabled('#btn-power-plan-save'), false);

  // The same values read again keep the edit; a changed DC value drops it.
  await page.click('#btn-power-plan-settings-refresh');
  await settledAfter(page, 3);
  assert.equal(await page.inputValue(PARKING_DC), '15');
  await page.click('#btn-power-plan-settings-refresh');
  await settledAfter(page, 4);
  assert.equal(await page.inputValue(PARKING_DC), '20');
  assert.equal(await textOf(page, 'power-plan-draft-count'), '无未应用修改');
  assert.equal(await textOf(page, 'power-plan-editor-status'), '处理器性能核心放置最小核心数 当前值已变化，草稿未自动覆盖');
  assert.equal(await page.isDisabled('#btn-power-plan-save'), true);
  assert.equal(await page.isDisabled('#btn-power-plan-discard'), true);

  await edit(page, '处理器性能提升模式', BOOST_AC, '0');
  await page.click('#btn-power-plan-discard');
  assert.equal(await page.inputValue(BOOST_AC), '2');
  assert.equal(await textOf(page, 'power-plan-draft-count'), '无未应用修改');
});

test('power editor: an invalid value closes the dialog, reveals the setting and sends nothing', async ({ open }) => {
  const { page } = await openPower(open);
  await settled(page);
  const cases = ['101', '', '4294967296', '-1'];
  for (const value of cases) {
    await edit(page, PARKING, PARKING_AC, value);
    await page.click(rowByName('硬盘空闲关闭'));
    await page.fill('#power-plan-setting-search', '硬盘');
    await page.click('#btn-power-plan-save-as');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'power-plan-profile-name');
    await page.fill('#power-plan-profile-name', '新方案');
    await page.click('#btn-power-plan-custom');
    assert.equal(await page.evaluate(() => document.getElementById('power-plan-save-dialog').open), false, value);
    assert.equal(await textOf(page, 'power-plan-editor-status'), '请修正无效值；未写入任何设置');
    assert.equal(await page.inputValue('#power-plan-setting-search'), '', 'the filters are cleared');
    assert.equal(await page.evaluate(() => document.querySelector('.power-setting-row.is-selected').title), PARKING);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.powerEdit), 'core_parking_min_cores:ac',
      'the control shows why');
  }
  assert.deepEqual(await actions(page), ['inspect_settings', 'status']);
  // Discarded, the edits take their refusal with them.
  await page.click('#btn-power-plan-discard');
  assert.equal(await page.inputValue(PARKING_AC), '100');
  assert.deepEqual([await textOf(page, 'power-plan-editor-status'), await textOf(page, 'power-plan-save-feedback')], ['', '']);
});

test('power editor: an out-of-range value is flagged beside its row as typed; the refusal shows in a 900 px window on the row to mend', async ({ open }) => {
  const { page } = await openPower(open, { viewport: { width: 1440, height: 900 } });
  await settled(page);
  const flags = () => page.evaluate(() => {
    const control = document.querySelector('[data-power-edit="core_parking_min_cores:ac"]');
    const note = document.getElementById(control.getAttribute('aria-describedby') || 'none');
    return { invalid: control.getAttribute('aria-invalid'), note: note && !note.hidden ? note.textContent : null,
      row: document.querySelector('.power-setting-row[title="处理器性能核心放置最小核心数"] .power-setting-note').textContent };
  });
  const cases = [
    ['99999', { invalid: 'true', note: '须在 0 – 100 之间', row: '无效值' }],
    ['-1', { invalid: 'true', note: '须在 0 – 100 之间', row: '无效值' }],
    ['2.5', { invalid: 'true', note: '须为整数', row: '无效值' }],
    ['', { invalid: 'true', note: '请输入数值', row: '无效值' }],
    ['80', { invalid: null, note: null, row: '已修改' }],
    ['99999', { invalid: 'true', note: '须在 0 – 100 之间', row: '无效值' }],
  ];
  for (const [typed, want] of cases) {
    await page.fill(PARKING_AC, typed);
    assert.deepEqual(await flags(), want, `typed ${JSON.stringify(typed)}`);
  }
  // Another setting chosen and the list scrolled away, then saved.
  await page.click(rowByName('硬盘空闲关闭'));
  await page.click('#btn-power-plan-save-as');
  await page.fill('#power-plan-profile-name', '新方案');
  await page.click('#btn-power-plan-custom');
  await waitUntil(page, () => document.getElementById('power-plan-editor-status').textContent === '请修正无效值；未写入任何设置',
    null, 'the refusal');
  const seen = await page.evaluate(() => {
    const inView = (el) => {
      const r = el.getBoundingClientRect();
      return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
    };
    const control = document.querySelector('[data-power-edit="core_parking_min_cores:ac"]');
    return { focused: document.activeElement === control, control: inView(control),
      refusal: inView(document.getElementById('power-plan-editor-status')),
      note: inView(document.getElementById(control.getAttribute('aria-describedby'))) };
  });
  assert.deepEqual(seen, { focused: true, control: true, refusal: true, note: true });
  assert.deepEqual(await actions(page), ['inspect_settings', 'status']);
});

test('power editor: the exact save requests in apply and in new mode, with their confirmations', async ({ open }) => {
  const { page } = await openPower(open, { routes: { manage_profiles: profileRoutes({ save: { value: statusView() } }) } });
  await settled(page);
  await page.fill(PARKING_AC, '50');
  await edit(page, '处理器性能提升模式', BOOST_AC, '3');
  await page.click('#btn-power-plan-save');
  assert.equal(await textOf(page, 'power-plan-save-title'), '应用修改');
  assert.equal(await page.isHidden('#power-plan-profile-name'), true);
  assert.equal(await page.isHidden('#power-plan-save-activate'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-power-plan-custom');
  await page.click('#btn-power-plan-custom');
  await page.waitForSelector('#app-confirm-modal[open]');
  assert.deepEqual(await confirmation(page), { title: '保存电源方案', accept: '确认保存', message:
    '处理器性能核心放置最小核心数 AC：100 → 50\n处理器性能提升模式 AC：2 → 3\n\n应用修改并更新当前自定义方案，保留覆盖前备份。保存后立即切换。\n'
    + '未编辑项完整继承；保存成功不代表性能提升。' });
  assert.equal(await page.isDisabled('#btn-power-plan-custom'), true, 'locked while asking');
  await page.click('#app-confirm-accept');
  await settledAfter(page, 5);
  assert.deepEqual(await saves(page), [{ operation: 'save', source_guid: ACTIVE, name: '游戏方案', overwrite_id: 'p-custom',
    revision: 7, expected_active: ACTIVE, activate: true, edits: [
      { key: 'core_parking_min_cores', supply: 'ac', expected: 100, value: 50 },
      { key: 'boost_mode', supply: 'ac', expected: 2, value: 3 }] }]);
  assert.deepEqual((await actions(page)).slice(2), ['manage_profiles', 'status', 'inspect_settings'], 'status, then settings');
  assert.equal(await textOf(page, 'power-plan-editor-status'), '方案已保存并应用');
  assert.equal(await page.evaluate(() => document.getElementById('power-plan-save-dialog').open), false);
  assert.equal(await textOf(page, 'power-plan-draft-count'), '无未应用修改');

  // New mode without edits copies the plan; the name is trimmed, the box decides.
  await page.click('#btn-power-plan-save-as');
  await page.fill('#power-plan-profile-name', '  静音 😀 ');
  await page.click('#btn-power-plan-custom');
  await page.waitForSelector('#app-confirm-modal[open]');
  assert.equal((await confirmation(page)).message,
    '完整复制所选方案，不修改设置\n\n应用修改并保存为新的自定义方案。保存后不切换当前方案。\n未编辑项完整继承；保存成功不代表性能提升。');
  await page.click('#app-confirm-cancel');
  assert.equal((await saves(page)).length, 1, 'declined: nothing sent');
  await page.check('#power-plan-save-activate');
  await page.click('#btn-power-plan-custom');
  await page.click('#app-confirm-accept');
  await settledAfter(page, 8);
  assert.deepEqual((await saves(page))[1], { operation: 'save', source_guid: ACTIVE, name: '静音 😀', overwrite_id: null,
    revision: 7, expected_active: ACTIVE, activate: true, edits: [] });
});

test('power editor: names are limited to 64 code points, also the derived one of apply mode', async ({ open }) => {
  const long = 'P'.repeat(57);
  const original = statusView({ profiles: { revision: 3, recovery_required: false,
    profiles: [plan({ kind: 'original', name: long })] } });
  const { page } = await openPower(open, { routes: { status: { value: original }, manage_profiles: profileRoutes({ save: { value: original } }) } });
  await settled(page);
  await page.fill(PARKING_AC, '50');
  await page.click('#btn-power-plan-save');
  await page.click('#btn-power-plan-custom');
  assert.equal(await textOf(page, 'power-plan-save-feedback'), '请输入 1–64 个字符的方案名称', `${long} · 已应用修改 is 57 + 8`);
  await page.click('[aria-label="关闭保存窗口"]');
  await page.click('#btn-power-plan-save-as');
  assert.equal(await textOf(page, 'power-plan-save-feedback'), '', 'opening clears the feedback');
  const cases = [['', false], ['😀'.repeat(64), true], ['名'.repeat(65), false], ['   ', false]];
  for (const [name, accepted] of cases) {
    // The field's own limit counts UTF-16 units; the page counts code points.
    await page.$eval('#power-plan-profile-name', (field, v) => { field.value = v; }, name);
    await page.click('#btn-power-plan-custom');
    if (accepted) {
      await page.waitForSelector('#app-confirm-modal[open]');
      await page.click('#app-confirm-cancel');
    } else {
      assert.equal(await textOf(page, 'power-plan-save-feedback'), '请输入 1–64 个字符的方案名称', name);
    }
  }
  assert.equal((await saves(page)).length, 0);
});

test('power editor: a failed save keeps the dialog and the edits and reads everything again', async ({ open }) => {
  const { page } = await openPower(open, { routes: { manage_profiles: profileRoutes({ save: { error: '方案库已变化' } }) } });
  await settled(page);
  await page.fill(PARKING_DC, '30');
  await page.click('#btn-power-plan-save-as');
  await page.fill('#power-plan-profile-name', '日常');
  await page.click('#btn-power-plan-custom');
  await page.click('#app-confirm-accept');
  await settledAfter(page, 5);
  assert.equal(await textOf(page, 'power-plan-save-feedback'), '未完成：方案库已变化');
  assert.equal(await textOf(page, 'power-plan-editor-status'), '未完成：方案库已变化');
  assert.equal(await page.evaluate(() => document.getElementById('power-plan-save-dialog').open), true);
  assert.deepEqual((await actions(page)).slice(2), ['manage_profiles', 'status', 'inspect_settings']);
  assert.equal(await page.inputValue(PARKING_DC), '30');
  assert.equal(await textOf(page, 'power-plan-draft-count'), '1 项未应用修改');
  assert.equal(await page.isDisabled('#btn-power-plan-custom'), false);
});

test('power editor: writing is locked without a library plan for the shown scheme, and a new scheme drops the edits', async ({ open }) => {
  const { page } = await openPower(open, { routes: { inspect_settings: { sequence: [
    { value: settingsAnswer() }, { value: settingsAnswer(inventory(settings(), { scheme_guid: OTHER })) },
    { value: settingsAnswer(inventory(settings(), { scheme_guid: '33333333-aaaa-4bbb-8ccc-000000000003' })) },
  ] } } });
  await settled(page);
  await page.fill(PARKING_AC, '70');
  await page.click('#btn-power-plan-settings-refresh');
  await settledAfter(page, 3);
  assert.equal(await textOf(page, 'power-plan-editor-status'), '编辑方案已变化，原编辑草稿已清除');
  assert.equal(await page.inputValue(PARKING_AC), '100');
  assert.equal(await page.isDisabled(PARKING_AC), false, 'the other scheme is a saved plan');
  await page.click('#btn-power-plan-settings-refresh');
  await settledAfter(page, 4);
  for (const id of [PARKING_AC, BOOST_AC, '#btn-power-plan-save-as', '#btn-power-plan-save', '#power-setting-hidden-box']) {
    assert.equal(await page.isDisabled(id), true, id);
  }
  assert.ok((await page.locator('.power-setting-row').count()) === 4, 'the plan can still be browsed');
});
