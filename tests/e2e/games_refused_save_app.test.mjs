// End to end on the default machine (16 logical processors, every one fit for a game):
// the calibration's recommendation is a plan the back end saves, and a policy it
// refuses (every logical processor ticked) leaves the global core isolation as it stood.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitUntil, text } from './expect.mjs';
import { recordToasts } from './monitor_fixture.mjs';

const test = globalThis.e2eTest;

test('games end to end: a refused policy save changes no setting; the recommendation saves', async ({ open, startKova }) => {
  const app = await startKova();
  mkdirSync(join(app.root, 'Games', 'Arena'), { recursive: true });
  writeFileSync(join(app.root, 'Games', 'Arena', 'Arena.exe'), 'MZ');
  const session = await open.app(app.url, { beforeGoto: (page) => page.addInitScript(recordToasts) });
  session.allowed = ['the server responded with a status of 400 (Bad Request)'];
  const { page } = session;
  await waitUntil(page, () => typeof window.openGamePolicy === 'function', null, 'the monitor page');
  const game = await page.evaluate(() => window.invoke('game_add', { req: { name: 'Arena', exe_path: 'C:\\Games\\Arena\\Arena.exe' } }));
  // The machine's own profile first (every logical processor is measured in turn).
  const profile = await page.evaluate(() => window.invoke('cpu_intelligence', { request: 'calibrate' }));
  const recommended = profile.candidates.find((c) => c.id === profile.recommended_candidate_id).cpu_set_ids;
  assert.ok(recommended.length >= 2 && recommended.length < 16, `the recommendation ${recommended}`);
  await page.evaluate(async (id) => {
    await window.loadGameLibrary();
    window.openGamePolicy(window.gameLibraryCache.find((g) => g.id === id));
  }, game.id);
  await waitUntil(page, () => !document.getElementById('btn-policy-save').disabled, null, 'the loaded policy', 30000);
  const isolation = () => page.evaluate(() => window.invoke('core_isolation_global_get'));
  const before = await isolation();
  assert.equal(before.enabled, false);

  // The isolation switched on, every logical processor ticked: the back end refuses the plan.
  await page.click('#policy-tab-isolation');
  await page.click('label:has(#policy-isolation-global)');
  await waitUntil(page, () => document.getElementById('policy-isolation-recommendation').textContent.startsWith('推荐'),
    null, 'the recommendation for the switched-on isolation', 30000);
  await page.evaluate(() => { for (const box of document.querySelectorAll('#cpu-topology-list .cpu-select')) box.checked = true; });
  const saveAndWait = async () => {
    await page.click('#btn-policy-save');
    await waitUntil(page, () => !document.getElementById('game-policy-modal').open
      || (!document.getElementById('btn-policy-save').disabled && document.getElementById('policy-save-status').textContent),
    null, 'the save', 30000);
  };
  await saveAndWait();
  assert.equal(await text(page, '#policy-save-status'),
    '保存失败：必须至少保留 1 个逻辑处理器给系统和后台进程；全屏优化更改已撤回；全局核心隔离更改已撤回');
  assert.deepEqual(await isolation(), before, 'the global isolation is as it stood');
  assert.equal(await page.isChecked('#policy-isolation-global'), false);

  // The calibration's recommendation is taken as it comes, with the isolation on.
  await page.click('label:has(#policy-isolation-global)');
  await page.click('#policy-tab-planning');
  await page.click('#btn-cpu-performance');
  const chosen = await page.evaluate(() => window.GamePolicy.selection());
  assert.deepEqual(chosen, recommended);
  await saveAndWait();
  assert.equal(await page.evaluate(() => document.getElementById('game-policy-modal').open), false);
  const saved = await page.evaluate((id) => window.invoke('game_policy_get', { gameId: id }), game.id);
  assert.deepEqual(saved.cpu_set_ids, recommended);
  assert.equal((await isolation()).enabled, true);
}, { needsKova: true });
