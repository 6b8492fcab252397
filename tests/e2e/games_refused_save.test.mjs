// A policy save the back end refuses leaves every setting as it was: the global core
// isolation, saved as the first step, is stored back as it stood before and read back.
import assert from 'node:assert/strict';
import { waitUntil, text } from './expect.mjs';
import { openGames, openPolicy, toasts, sent } from './games_fixture.mjs';

const test = globalThis.e2eTest;

const REFUSAL = '必须至少保留 1 个逻辑处理器给系统和后台进程；全屏优化更改已撤回';
const off = { enabled: false, physical_cores: 2, preferred_cpu_set_ids: [] };
const on = { enabled: true, physical_cores: 2, preferred_cpu_set_ids: [256, 257] };

const saveAndWait = async (page) => {
  await page.evaluate(() => { document.getElementById('policy-save-status').textContent = ''; });
  await page.click('#btn-policy-save');
  await waitUntil(page, () => !document.getElementById('btn-policy-save').disabled
    && document.getElementById('policy-save-status').textContent, null, 'the refused save');
};

// The policy dialog with the isolation switched on, the back end answering its reads of
// the global setting in turn from `reads` and refusing every policy.
const switchedOn = async (open, reads) => {
  const { page } = await openGames(open, { answers: {
    core_isolation_global_get: { sequence: reads.map((value) => ({ value })) },
    game_policy_save: { error: REFUSAL },
  } });
  await openPolicy(page);
  await page.click('#policy-tab-isolation');
  await page.click('label:has(#policy-isolation-global)');
  await waitUntil(page, () => document.getElementById('policy-isolation-recommendation').textContent.startsWith('推荐'),
    null, 'the recommendation for the switched-on isolation');
  return page;
};

test('games: a refused policy save takes back the global core isolation it had just saved', async ({ open }) => {
  // The dialog's read, the read before the save, the save's read-back, then the
  // read-back of the setting put back.
  const page = await switchedOn(open, [off, off, on, off]);

  await saveAndWait(page);
  assert.deepEqual(await sent(page, 'core_isolation_global_save'), [
    { enabled: true, physicalCores: 2, preferredCpuSetIds: [256, 257] },
    { enabled: false, physicalCores: 2, preferredCpuSetIds: [] },
  ]);
  assert.equal(await text(page, '#policy-save-status'), '保存失败：' + REFUSAL + '；全局核心隔离更改已撤回');
  assert.deepEqual((await toasts(page)).at(-1), ['error', '策略保存失败: ' + REFUSAL + '；全局核心隔离更改已撤回']);
  assert.equal(await page.isChecked('#policy-isolation-global'), false);
  assert.equal(await text(page, '#policy-isolation-global-status'), '已撤回并回读确认：核心隔离总开关保持关闭，所有游戏均不应用核心隔离。');
  assert.equal(await page.evaluate(() => document.getElementById('game-policy-modal').open), true);

  // A save that changed nothing of the isolation has nothing to take back.
  await saveAndWait(page);
  assert.equal((await sent(page, 'core_isolation_global_save')).length, 3);
  assert.equal(await text(page, '#policy-save-status'), '保存失败：' + REFUSAL);
});

test('games: a take-back that does not read back says so', async ({ open }) => {
  const page = await switchedOn(open, [off, off, on]);
  await saveAndWait(page);
  assert.equal(await text(page, '#policy-save-status'),
    '保存失败：' + REFUSAL + '；全局核心隔离撤回失败：撤回后回读与保存前的设置不一致');
  assert.equal(await page.isChecked('#policy-isolation-global'), true, 'the fields keep the last read-back');
});
