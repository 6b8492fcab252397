// The power plan page's import tab and plan export in the fake shell: the file size
// edge, XML scheme choice, the Ultimate name rule, stale previews, the import name
// and its exact request, a failed import, and the exported file's name and text.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';
import { openPower, profileRoutes, statusView, plan, requests, settled, textOf, ACTIVE, OTHER } from './power_fixture.mjs';

const test = globalThis.e2eTest;

const SUBGROUP = '54533251-82be-4824-96c1-47b60b740d00';
const SETTING = '0cc5b647-c1df-4637-891a-dec35c318583';
const packageOf = (name, settings = [{ subgroup: SUBGROUP, setting: SETTING, ac: 50, dc: 10 }]) => ({
  format: 'brumel-power-plan', schema: 1, name, description: '', settings });
const previewView = (doc, over = {}) => statusView({ profiles: { revision: 9, recovery_required: false,
  profiles: [plan()], transfer: { document: doc, source_guid: ACTIVE, differences: [{ name: '最小核心数', supply: 'ac',
    original: 100, value: 50 }], issues: [], skipped_settings: ['未知设置'], retained_local_settings: 3, ...over } } });

const profileOps = async (page) => (await requests(page)).filter((r) => r.action === 'manage_profiles').map((r) => r.profile);
const transferStatus = (page, text) => waitUntil(page, (t) => document.getElementById('power-plan-transfer-status').textContent === t,
  text, text);
const choose = (page, name, text) => page.setInputFiles('#power-plan-import-file',
  { name, mimeType: 'application/octet-stream', buffer: Buffer.from(text) });

async function openImport(open, operations, extra = {}) {
  const session = await openPower(open, { ...extra, routes: { manage_profiles: profileRoutes(operations) } });
  await settled(session.page);
  await session.page.click('#power-tab-import');
  return session.page;
}

test('power import: 2 MiB read, one byte more refused; a 70-character name refused until shortened; the exact import', async ({ open }) => {
  const long = '方'.repeat(70);
  const page = await openImport(open, { preview_import: { value: previewView(packageOf(long)) }, import: { value: statusView() } });
  const text = JSON.stringify(packageOf(long));
  await choose(page, 'big.json', text + ' '.repeat(2097152 - Buffer.byteLength(text) + 1));
  await transferStatus(page, '无法预览：方案包不能超过 2 MiB');
  assert.equal((await profileOps(page)).length, 0, 'refused before reading');
  const exact = text + ' '.repeat(2097152 - Buffer.byteLength(text));
  await choose(page, 'big.json', exact);
  await transferStatus(page, '1 项配置 · 1 个 AC/DC 改动 · 跳过 1 项 · 0 个阻断问题 · 本机额外 3 项保留原值');
  assert.deepEqual(await profileOps(page), [{ operation: 'preview_import', document: exact, ultimate: false }]);
  assert.deepEqual(await page.$$eval('#power-plan-import-differences > *', (n) => n.map((x) => x.innerText.replace(/\s+/g, ' '))),
    ['跳过：未知设置，本机保留原值', '最小核心数 AC 100 → 50']);
  assert.equal(await page.inputValue('#power-plan-import-name'), long);
  assert.equal(await page.isHidden('#power-plan-import-empty'), true);

  await page.click('#power-plan-import-save');
  assert.equal(await textOf(page, 'power-plan-transfer-status'), '请输入 1–64 个字符的方案名称');
  await page.fill('#power-plan-import-name', '😀'.repeat(64));
  await page.check('#power-plan-import-activate');
  await page.click('#power-plan-import-save');
  await page.waitForSelector('#app-confirm-modal[open]');
  assert.equal(await textOf(page, 'app-confirm-message'), `导入“${'😀'.repeat(64)}”，包含 1 个 AC/DC 改动。跳过本机不存在的 1 项，`
    + '其余设置及本机额外设置保留原值。保存后立即切换。来源配置不代表适合本机或已验证性能提升。');
  await page.click('#app-confirm-accept');
  await transferStatus(page, '已导入并应用；AC/DC 快照已校验');
  assert.deepEqual((await profileOps(page)).at(-1), { operation: 'import', document: exact, name: '😀'.repeat(64), activate: true,
    ultimate: false, source_guid: ACTIVE, revision: 9 });
  assert.deepEqual([await textOf(page, 'power-plan-import-file-name'), await page.isHidden('#power-plan-import-empty')],
    ['未选择文件', false]);
});

test('power import: a failed import discards the preview; a second file drops the first answer', async ({ open }) => {
  const page = await openImport(open, { preview_import: { value: previewView(packageOf('游戏')) },
    import: { error: '导入来源已变化，请重新预览' } });
  await choose(page, 'a.json', JSON.stringify(packageOf('游戏')));
  await waitUntil(page, () => !document.getElementById('power-plan-import-save').disabled, null, 'the preview');
  await page.click('#power-plan-import-save');
  await page.click('#app-confirm-accept');
  await transferStatus(page, '导入未完成，请重新预览：导入来源已变化，请重新预览');
  assert.deepEqual([await page.isDisabled('#power-plan-import-save'), await page.isHidden('#power-plan-import-empty'),
    await textOf(page, 'power-plan-import-differences')], [true, false, '']);

  await page.evaluate(() => window.__fakeShell.answer('power_plan', { route: 'request.action', routes: {
    status: { value: null }, manage_profiles: { route: 'request.profile.operation', routes: { preview_import: { held: true } } } } }));
  await choose(page, 'first.json', JSON.stringify(packageOf('第一个')));
  await choose(page, 'second.json', JSON.stringify(packageOf('第二个')));
  await waitUntil(page, () => window.__powerRequests().filter((r) => r.profile?.operation === 'preview_import').length === 3, null,
    'both previews sent');
  await page.evaluate(([a, b]) => {
    window.__fakeShell.release('power_plan', { value: a });
    window.__fakeShell.release('power_plan', { value: b });
  }, [previewView(packageOf('第一个')), previewView(packageOf('第二个'))]);
  await waitUntil(page, () => document.getElementById('power-plan-import-name').value !== '', null, 'a preview');
  assert.equal(await page.inputValue('#power-plan-import-name'), '第二个');
});

test('power import: the Ultimate name rule, an Ultimate preview after its confirmation, XML scheme choice', async ({ open }) => {
  const page = await openImport(open, { preview_import: { value: previewView(packageOf('x')) },
    enable_ultimate: { value: statusView() } });
  await choose(page, 'a.json', JSON.stringify(packageOf('Ultimate Performance2')));
  await waitUntil(page, () => !document.getElementById('power-plan-import-save').disabled, null, 'the preview');
  assert.equal(await page.inputValue('#power-plan-import-source'), 'current');
  await choose(page, 'b.json', JSON.stringify(packageOf('  Ultimate Performance · 游戏')));
  await page.waitForSelector('#app-confirm-modal[open]');
  assert.deepEqual([await textOf(page, 'app-confirm-title'), await textOf(page, 'app-confirm-accept')], ['开启卓越性能', '开启并预览']);
  assert.equal(await page.inputValue('#power-plan-import-source'), 'ultimate');
  await page.click('#app-confirm-accept');
  await waitUntil(page, () => !document.getElementById('power-plan-import-save').disabled, null, 'the Ultimate preview');
  assert.deepEqual((await profileOps(page)).slice(-2).map((p) => [p.operation, p.ultimate]),
    [['enable_ultimate', undefined], ['preview_import', true]]);

  const scheme = (n) => `00000000-0000-4000-8000-00000000000${n}`;
  await page.selectOption('#power-plan-import-source', 'current');
  await choose(page, 'plans.xml', `<root><subgroup guid="${SUBGROUP}"><setting guid="${SETTING}">
    <acindex scheme="${scheme(1)}" value="5"/><acindex scheme="${scheme(2)}" value="5"/><dcindex scheme="${scheme(2)}" value="6"/>
    </setting></subgroup></root>`);
  await transferStatus(page, 'XML 包含 2 个方案，请选择需要导入的方案');
  assert.deepEqual(await page.$$eval('#power-plan-xml-scheme option', (o) => o.map((x) => x.textContent)),
    ['选择一个方案', scheme(1), scheme(2)]);
  const sent = (await profileOps(page)).length;
  await page.selectOption('#power-plan-xml-scheme', { label: scheme(1) });
  await transferStatus(page, '无法预览：所选 XML 方案没有完整 AC/DC 值，未猜测或补写缺失值');
  await page.selectOption('#power-plan-xml-scheme', { label: scheme(2) });
  await waitUntil(page, (n) => window.__powerRequests().filter((r) => r.action === 'manage_profiles').length > n, sent, 'the preview');
  const previewed = JSON.parse((await profileOps(page)).at(-1).document);
  assert.deepEqual(previewed, { format: 'brumel-power-plan', schema: 1, name: 'XML 00000000', description: '',
    settings: [{ subgroup: SUBGROUP, setting: SETTING, ac: 5, dc: 6 }] });
});

test('power export: a safe file name, JSON indented by 2 or the XML text, and a cancelled dialog', async ({ open }) => {
  const doc = packageOf('a/b:c', [{ subgroup: SUBGROUP, setting: SETTING, ac: 1, dc: 2 },
    { subgroup: SUBGROUP, setting: '12a0ab44-fe28-4fa9-b3bd-4b64f44960a6', ac: 3, dc: 4 }]);
  const library = statusView({ profiles: { revision: 7, recovery_required: false, profiles: [plan(),
    plan({ id: 'p-2', guid: OTHER, name: 'a/b:c', kind: 'custom', active: false })] } });
  const { page } = await openPower(open, { dialogs: { save: ['/home/u/a.json', '/home/u/a.xml', null] }, routes: {
    status: { value: library }, manage_profiles: profileRoutes({ list: { value: library },
      export: { value: previewView(doc) } }) } });
  await settled(page);
  await page.click('#power-tab-library');
  const exportIt = async (text) => {
    await page.click('.profile[data-active="false"] .power-profile-export');
    await waitUntil(page, (t) => document.getElementById('power-plan-profile-status').textContent.startsWith(t), text, text);
  };
  await exportIt('已保存“a_b_c.brumel-power.json”，包含 2 项 AC/DC 配置');
  await page.selectOption('#power-plan-export-format', 'xml');
  await exportIt('已保存“a_b_c.xml”');
  await exportIt('已取消导出');
  const shell = await page.evaluate(() => ({ dialogs: window.__fakeShell.dialogCalls.map((d) => d.options),
    writes: window.__fakeShell.fileWrites }));
  assert.deepEqual(shell.dialogs, [
    { defaultPath: 'a_b_c.brumel-power.json', filters: [{ name: '文件', extensions: ['json'] }] },
    { defaultPath: 'a_b_c.xml', filters: [{ name: '文件', extensions: ['xml'] }] },
    { defaultPath: 'a_b_c.xml', filters: [{ name: '文件', extensions: ['xml'] }] },
  ]);
  const xml = await page.evaluate(([d, g]) => window.PowerPlanXml.write(d, g), [doc, OTHER]);
  assert.deepEqual(shell.writes, [{ path: '/home/u/a.json', text: JSON.stringify(doc, null, 2) }, { path: '/home/u/a.xml', text: xml }]);
  assert.deepEqual((await profileOps(page)).filter((p) => p.operation === 'export'), Array(3).fill({ operation: 'export', id: 'p-2' }));
});

test('power import: a broken package file reads as a format error, never as the browser\'s parser message', async ({ open }) => {
  const page = await openImport(open, { preview_import: { value: previewView(packageOf('游戏')) } });
  const whole = JSON.stringify(packageOf('游戏'));
  for (const [name, text] of [['cut.json', whole.slice(0, -7)], ['empty.json', ''], ['trailing.json', whole + ','],
    ['quote.json', "{'format': 1}"]]) {
    await choose(page, name, text);
    await transferStatus(page, '无法预览：方案包格式错误：文件不是完整的 JSON 文档');
    assert.equal(await textOf(page, 'power-plan-profile-status'), '无法预览：方案包格式错误：文件不是完整的 JSON 文档', name);
  }
  assert.equal((await profileOps(page)).length, 0, 'nothing reached the back end');
  assert.equal(await page.isDisabled('#power-plan-import-save'), true);
});
