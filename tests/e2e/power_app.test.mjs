// The power plan page on the real executable: the page and the back end agree on the
// active plan, its settings and the library; a save, a hidden attribute, a switch and
// the Ultimate Performance scheme and an imported package land on the simulated machine
// and are read back.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { runChild } from './child_run.mjs';
import { waitUntil } from './expect.mjs';
import { repoRoot } from './harness.mjs';

const test = globalThis.e2eTest;

const PROCESSOR = '54533251-82be-4824-96c1-47b60b740d00';
const PARKING_MIN_CORES = '0cc5b647-c1df-4637-891a-dec35c318583';

// The machine's power store, read as an outside tool would.
const powerStore = (root) => JSON.parse(runChild('python3', [join(repoRoot, 'scripts', 'sim-export'), root])).power;
const schemeNames = (root) => powerStore(root).schemes.map((s) => s.name);
const parkingAttributes = (root) => powerStore(root).subgroups.find((g) => g.guid === PROCESSOR)
  .settings.find((s) => s.guid === PARKING_MIN_CORES).attributes;

async function openPowerPage(open, app, viewport) {
  const session = await open.app(app.url, { viewport });
  // Commands whose owners are not built yet answer 400 while the page starts.
  session.allowed = ['the server responded with a status of 400 (Bad Request)'];
  const { page } = session;
  await page.click('.nav-btn[data-page="power-plan"]');
  await waitUntil(page, () => document.getElementById('power-plan-inventory-status').textContent === ''
    && document.querySelectorAll('#power-plan-profile-list .profile').length > 0
    && !document.getElementById('btn-power-plan-save-as').disabled, null, 'the power page with its library', 20000);
  return page;
}

// A file in some user's documents folder of the machine, as another program would read it.
function documentsFile(root, name) {
  const users = join(root, 'Users');
  for (const user of existsSync(users) ? readdirSync(users) : []) {
    const file = join(users, user, 'Documents', name);
    if (existsSync(file)) return readFileSync(file, 'utf8');
  }
  return null;
}

const libraryRows = (page) => page.$$eval('#power-plan-profile-list .profile', (rows) => rows.map((r) =>
  [r.querySelector('.power-profile-name').textContent, r.querySelector('.power-profile-kind').textContent, r.dataset.active]));

test('power plan app: the active plan, every setting, a saved copy and the hidden attribute read back', async ({ open, startKova, out }) => {
  const app = await startKova();
  const page = await openPowerPage(open, app);
  const inventory = await page.evaluate(async () => (await window.invoke('power_plan', { request: { action: 'inspect_settings' } })).inventory);
  const status = await page.evaluate(() => window.invoke('power_plan', { request: { action: 'status' } }));
  assert.equal(await page.textContent('#power-plan-active-name'), status.active_name);
  assert.equal(await page.textContent('#power-plan-inventory-count'), `· ${inventory.settings.length} 项`);
  assert.equal(await page.locator('.power-setting-row').count(), inventory.settings.length);
  const parking = inventory.settings.find((s) => s.guid === PARKING_MIN_CORES);
  const parkingRow = page.locator(`.power-setting-row[title="${parking.name}"]`);
  assert.equal(await parkingRow.locator('.power-setting-visibility').textContent(), '隐藏');
  await page.screenshot({ path: join(out, 'power-plan-app-1440x900.png') });

  // A 65-character name is refused before anything is sent; 64 are saved as a custom copy.
  const before = schemeNames(app.root);
  await page.click('#btn-power-plan-save-as');
  await page.fill('#power-plan-profile-name', '');
  await page.locator('#power-plan-profile-name').evaluate((input) => { input.removeAttribute('maxlength'); });
  await page.fill('#power-plan-profile-name', 'A'.repeat(65));
  await page.click('#btn-power-plan-custom');
  assert.equal(await page.textContent('#power-plan-save-feedback'), '请输入 1–64 个字符的方案名称');
  assert.equal(await page.isVisible('#app-confirm-modal[open]'), false);
  assert.deepEqual(schemeNames(app.root), before);
  await page.fill('#power-plan-profile-name', '游戏 · 副本');
  await page.click('#btn-power-plan-custom');
  await page.click('#app-confirm-accept');
  await waitUntil(page, () => document.getElementById('power-plan-editor-status').textContent === '方案已保存，当前方案未切换',
    null, 'the saved copy', 20000);
  assert.deepEqual(schemeNames(app.root), [...before, '游戏 · 副本']);
  await page.click('#power-tab-library');
  await waitUntil(page, () => [...document.querySelectorAll('#power-plan-profile-list .profile')]
    .some((r) => r.querySelector('.power-profile-name').textContent === '游戏 · 副本'), null, 'the copy in the library');
  assert.deepEqual((await libraryRows(page)).find((r) => r[0] === '游戏 · 副本'), ['游戏 · 副本', '自定义', 'false']);

  // The hidden attribute of core parking: cleared on the machine, then set again.
  await page.click('#power-tab-editor');
  await parkingRow.click();
  assert.equal(parkingAttributes(app.root) & 1, 1);
  await page.click('#power-setting-hidden-box');
  await waitUntil(page, () => document.getElementById('power-plan-inventory-status').textContent === '隐藏属性已修改并回读',
    null, 'the shown setting');
  assert.equal(parkingAttributes(app.root) & 1, 0);
  assert.equal(await parkingRow.locator('.power-setting-visibility').textContent(), '显示');
  await page.click('#btn-power-plan-settings-refresh');
  await waitUntil(page, () => document.getElementById('power-plan-inventory-status').textContent === '', null, 'the re-read');
  assert.equal(await parkingRow.locator('.power-setting-visibility').textContent(), '显示', 'read back from the machine');
  await parkingRow.click();
  await page.click('#power-setting-hidden-box');
  await waitUntil(page, () => document.getElementById('power-plan-inventory-status').textContent === '隐藏属性已修改并回读',
    null, 'the hidden setting');
  assert.equal(parkingAttributes(app.root) & 1, 1);

  await page.setViewportSize({ width: 1180, height: 760 });
  await page.screenshot({ path: join(out, 'power-plan-app-1180x760.png') });
}, { needsKova: true });

test('power plan app: the library lists the stock plans, switches, compares, enables Ultimate and imports a package', async ({ open, startKova }) => {
  const app = await startKova();
  const page = await openPowerPage(open, app);
  await page.click('#power-tab-library');
  const store = powerStore(app.root);
  const activeName = store.schemes.find((s) => s.guid === store.active_scheme).name;
  const rows = await libraryRows(page);
  // Windows lists every scheme but the templates it only copies from.
  const listed = store.schemes.filter((s) => s.enumerated !== false);
  assert.deepEqual(rows.map((r) => r[0]).sort(), listed.map((s) => s.name).sort());
  assert.deepEqual(rows[0], [activeName, '原方案', 'true'], 'the active plan first');

  // Switching to the other stock plan changes the machine's active scheme.
  const other = listed.find((s) => s.guid !== store.active_scheme);
  await page.click(`[aria-label="切换到 ${other.name}"]`);
  assert.equal(await page.textContent('#app-confirm-message'), `切换到“${other.name}”？其他方案不会被删除。`);
  await page.click('#app-confirm-accept');
  await waitUntil(page, () => document.getElementById('power-plan-profile-status').textContent === '已切换；其他已保存方案仍保留',
    null, 'the switch');
  assert.equal(powerStore(app.root).active_scheme, other.guid);
  await waitUntil(page, (name) => document.getElementById('power-plan-active-name').textContent === name
    && document.getElementById('power-plan-inventory-name').textContent === name, other.name, 'the switched page');
  assert.equal((await libraryRows(page))[0][0], other.name);

  // Two plans side by side.
  await page.click('#btn-power-plan-profile-compare');
  await page.locator('#power-plan-compare-list input').nth(0).check();
  await page.locator('#power-plan-compare-list input').nth(1).check();
  assert.equal(await page.textContent('#power-plan-compare-count'), '已选 2 / 6');
  await page.click('#btn-power-plan-compare-confirm');
  await waitUntil(page, () => !document.getElementById('power-plan-profile-comparison').hidden, null, 'the comparison');
  assert.equal(await page.textContent('#power-plan-library-title'), '方案对照');
  const headers = await page.$$eval('#power-plan-profile-comparison .power-compare-header > *', (n) => n.map((c) => c.textContent));
  assert.deepEqual(headers, ['设置', other.name, activeName]);
  assert.ok(await page.locator('#power-plan-profile-comparison .power-compare-row:not(.power-compare-header)').count() > 0);
  await page.click('#btn-power-plan-profile-compare');
  assert.equal(await page.isVisible('#power-plan-profile-list'), true);

  // Ultimate Performance: created on the machine, the active scheme unchanged.
  assert.equal(await page.textContent('#power-plan-ultimate-state'), '未开启');
  await page.click('#btn-power-plan-ultimate-enable');
  await page.click('#app-confirm-accept');
  await waitUntil(page, () => document.getElementById('power-plan-ultimate-state').textContent === '已开启', null, 'Ultimate');
  assert.equal(powerStore(app.root).schemes.length, store.schemes.length + 1);
  assert.equal(powerStore(app.root).active_scheme, other.guid);

  // The active plan's package, chosen in the import tab, changes nothing and imports as a new plan.
  const activeId = (await page.evaluate(() => window.invoke('power_plan', { request: { action: 'status' } })))
    .profiles.profiles.find((p) => p.active).id;
  const exported = await page.evaluate((id) => window.invoke('power_plan', { request: { action: 'manage_profiles',
    profile: { operation: 'export', id } } }), activeId);
  await page.click('#power-tab-import');
  await page.setInputFiles('#power-plan-import-file', { name: 'plan.brumel-power.json', mimeType: 'application/json',
    buffer: Buffer.from(JSON.stringify(exported.profiles.transfer.document, null, 2)) });
  await waitUntil(page, () => document.getElementById('power-plan-transfer-status').textContent.includes('个 AC/DC 改动'),
    null, 'the preview', 20000);
  assert.match(await page.textContent('#power-plan-transfer-status'), / · 0 个 AC\/DC 改动 · 跳过 0 项 · 0 个阻断问题/);
  await page.fill('#power-plan-import-name', '导入的副本');
  await page.click('#power-plan-import-save');
  await page.click('#app-confirm-accept');
  await waitUntil(page, () => document.getElementById('power-plan-transfer-status').textContent
    === '已导入；当前方案未切换，AC/DC 快照已校验', null, 'the import', 20000);
  assert.ok(schemeNames(app.root).includes('导入的副本'));
  await page.click('#power-tab-library');
  await waitUntil(page, () => [...document.querySelectorAll('#power-plan-profile-list .power-profile-name')]
    .some((n) => n.textContent === '导入的副本'), null, 'the imported plan listed');

  // Export through the shell's save dialog: the package and the XML land on the machine as the page wrote them.
  const pack = exported.profiles.transfer.document;
  const exportActive = async (format, name) => {
    await page.selectOption('#power-plan-export-format', format);
    await page.locator('#power-plan-profile-list .profile').first().locator('.power-profile-export').click();
    await waitUntil(page, (n) => document.getElementById('power-plan-profile-status').textContent.startsWith(`已保存“${n}”`),
      name, `the ${format} export`, 20000);
    return documentsFile(app.root, name);
  };
  const json = JSON.parse(await exportActive('json', `${other.name}.brumel-power.json`));
  assert.equal(json.name, pack.name);
  assert.deepEqual(json.settings, pack.settings);
  const xml = await exportActive('xml', `${other.name}.xml`);
  assert.match(xml, /^<\?xml version="1\.0" encoding="utf-8"\?>\n/);
  assert.ok(xml.includes(other.guid), 'the scheme of the exported plan');
}, { needsKova: true });
