// The monitor page's actions: the Process Lasso prompt, clearing the lifetime counter,
// and the shadow export with its stored folder.
import assert from 'node:assert/strict';
import { waitUntil, text } from './expect.mjs';
import { HOSTILE, READY, status, push, recordToasts } from './monitor_fixture.mjs';

const test = globalThis.e2eTest;

const LASSO_MESSAGE = 'Process Lasso 的后台 Governor 可能会重复改写本工具的核心规划和运行期策略。'
  + '是否关闭已确认的官方组件？同名但来源不明的进程不会被关闭。\n\n当前检测：';
const lasso = (...components) => status({ process_lasso: { detected: true, closeable: true,
  components: components.map(([pid, name]) => ({ pid, name, closeable: true })) } });
const prompts = (page) => page.evaluate(() => window.__prompts);
const answerPrompt = async (page, accept) => {
  await page.waitForSelector('#app-confirm-modal[open]');
  await page.click(accept ? '#app-confirm-accept' : '#app-confirm-cancel');
};

test('monitor: the Process Lasso prompt, once per component set, through the confirmation dialog only', async ({ open }) => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const session = await open.fake({
    clock: true,
    waitUntil: 'domcontentloaded',
    script: { answers: { ...READY, resident_status: { value: lasso([812, 'ProcessGovernor.exe']) },
      process_lasso_close: { sequence: [{ value: null }, { error: HOSTILE }] } } },
    // The dialog's module is held back, so the first status arrives before it exists.
    routes: (context) => context.route('**/game-planner.js', async (route) => { await held; await route.fallback(); }),
    beforeScripts: recordToasts,
  });
  const { page } = session;
  await waitUntil(page, () => window.__fakeShell.callsOf('resident_status').length === 1 && window.lastResidentStatus,
    null, 'the first status');
  assert.equal(await page.evaluate(() => typeof window.showAppConfirm), 'undefined');
  // Every question the dialog's module is asked, recorded as it is installed.
  await page.evaluate(() => {
    window.__prompts = [];
    let wrapped;
    Object.defineProperty(window, 'showAppConfirm', {
      configurable: true,
      get: () => wrapped,
      set: (ask) => {
        wrapped = (title, message, label, options) => {
          window.__prompts.push([title, message, label]);
          return ask(title, message, label, options);
        };
      },
    });
  });
  release();
  await page.waitForSelector('#app-confirm-modal[open]');
  assert.deepEqual(await prompts(page), [['检测到 Process Lasso', LASSO_MESSAGE + 'ProcessGovernor.exe', '关闭 Process Lasso']]);

  // Declined: the same set is not asked again, a set with a new pid is.
  await answerPrompt(page, false);
  await push(page, lasso([812, 'ProcessGovernor.exe']));
  await push(page, lasso([812, 'ProcessGovernor.exe']));
  assert.equal((await prompts(page)).length, 1);
  await push(page, lasso([812, 'ProcessGovernor.exe'], [913, HOSTILE]));
  await waitUntil(page, () => window.__prompts.length === 2, null, 'the prompt for the new set');
  assert.equal((await prompts(page))[1][1], LASSO_MESSAGE + 'ProcessGovernor.exe、' + HOSTILE);
  assert.equal(await text(page, '#app-confirm-message'), LASSO_MESSAGE + 'ProcessGovernor.exe、' + HOSTILE);
  // While the prompt is open, further statuses do not stack prompts.
  await push(page, lasso([1000, 'ProcessLasso.exe']));
  assert.equal((await prompts(page)).length, 2);

  // Accepted: closed, a fresh status is read, and no prompt for 4 s even for the same set.
  await answerPrompt(page, true);
  await waitUntil(page, () => window.__fakeShell.callsOf('resident_status').length === 2, null, 'the fresh status');
  assert.equal((await page.evaluate(() => window.__fakeShell.callsOf('process_lasso_close'))).length, 1);
  assert.deepEqual(await page.evaluate(() => window.__toasts), [['success', 'Process Lasso 已关闭，Brumel 现在接管运行期策略']]);
  await push(page, lasso([812, 'ProcessGovernor.exe']));
  await page.clock.runFor(3990);
  await push(page, lasso([812, 'ProcessGovernor.exe']));
  assert.equal((await prompts(page)).length, 2, 'suppressed for 4 s');
  await page.clock.runFor(20);
  await push(page, lasso([812, 'ProcessGovernor.exe']));
  await waitUntil(page, () => window.__prompts.length === 3, null, 'the prompt after the pause');

  // A failed close keeps the set remembered: not asked again for it.
  await answerPrompt(page, true);
  await waitUntil(page, () => window.__toasts.length === 2, null, 'the failure toast');
  assert.deepEqual((await page.evaluate(() => window.__toasts))[1], ['error', 'Process Lasso 未能完全关闭：' + HOSTILE]);
  assert.equal((await page.evaluate(() => window.__fakeShell.callsOf('resident_status'))).length, 2, 'no fresh status');
  await page.clock.runFor(5000);
  await push(page, lasso([812, 'ProcessGovernor.exe']));
  assert.equal((await prompts(page)).length, 3);

  // Gone, or not closeable, forgets the set: a later detection asks again. This runs while hidden too.
  await page.click('.nav-btn[data-page="power-plan"]');
  await push(page, status({ process_lasso: { detected: true, closeable: false, components: [{ pid: 812, name: 'x', closeable: false }] } }));
  await push(page, lasso([812, 'ProcessGovernor.exe']));
  await waitUntil(page, () => window.__prompts.length === 4, null, 'the prompt after the set was forgotten');
  await answerPrompt(page, false);

  // Gone while its prompt is open, then back: the new prompt takes the dialog over and stays the one open
  // prompt, so a further set waits for its answer.
  await page.click('.nav-btn[data-page="monitor"]');
  await push(page, lasso([2000, 'ProcessLasso.exe']));
  await waitUntil(page, () => window.__prompts.length === 5, null, 'the prompt for the new set');
  await push(page, status());
  await push(page, lasso([2000, 'ProcessLasso.exe']));
  await waitUntil(page, () => window.__prompts.length === 6, null, 'the prompt once detected again');
  await push(page, lasso([2001, 'bitsumsessionagent.exe']));
  assert.equal((await prompts(page)).length, 6, 'no prompt over the open one');
  await answerPrompt(page, false);
  assert.equal(await page.isVisible('#app-confirm-modal'), false);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#app-confirm-modal img').length + (window.__pwned || 0)), 0);
});

test('monitor: clearing the lifetime counter, and the shadow export with its stored folder', async ({ open }) => {
  const session = await open.fake({
    script: {
      answers: { ...READY, resident_status: { value: status() },
        background_history_clear: { sequence: [{ value: null }, { error: '存储只读' }] },
        governor_shadow_export: { sequence: [{ value: 'D:\\exports\\shadow-1.jsonl' }, { value: HOSTILE }, { error: '目录不可写' }] } },
      dialogs: { directory: ['D:\\exports', null, null, 'E:\\' + HOSTILE, { error: '选择器已销毁' }, ['E:\\a', 'E:\\b'], 'F:\\diag'] },
    },
    beforeScripts: recordToasts,
  });
  const { page } = session;
  await waitUntil(page, () => document.getElementById('mon-history-tuning').textContent === '127 次', null, 'the counters');
  const toasts = () => page.evaluate(() => window.__toasts);
  const lastToast = async () => (await toasts()).at(-1);
  const clear = async (accept) => {
    await page.click('#btn-clear-tuning-history');
    await answerPrompt(page, accept);
  };

  // History: declined does nothing; accepted clears and shows 0; a failure says so.
  await clear(false);
  assert.equal((await page.evaluate(() => window.__fakeShell.callsOf('background_history_clear'))).length, 0);
  assert.equal(await text(page, '#app-confirm-title'), '清零历史调优统计');
  assert.equal(await text(page, '#app-confirm-message'), '只会将工具永久累计的成功调优次数清零，不会停止当前调优，也不会修改任何后台规则。');
  await clear(true);
  await waitUntil(page, () => window.__toasts.length === 1, null, 'the clear toast');
  assert.deepEqual(await lastToast(), ['success', '历史调优统计已清零']);
  assert.equal(await text(page, '#mon-history-tuning'), '0 次');
  assert.equal(await page.evaluate(() => window.lastResidentStatus.background.history_tuning_events), 0);
  await push(page, status());
  assert.equal(await text(page, '#mon-history-tuning'), '127 次', 'the next status is shown as it comes');
  await clear(true);
  await waitUntil(page, () => window.__toasts.length === 2, null, 'the failure toast');
  assert.deepEqual(await lastToast(), ['error', '历史调优统计清零失败: 存储只读']);
  assert.equal(await text(page, '#mon-history-tuning'), '127 次');

  // Export: the first asks for the folder, later ones reuse it.
  await waitUntil(page, () => document.getElementById('btn-export-shadow').getAttribute('data-tip') === '导出诊断\n首次导出时选择目录',
    null, 'the export module');
  assert.equal(await page.getAttribute('#btn-export-shadow-settings', 'data-tip'), '设置诊断导出目录\n首次导出时选择目录');
  const exportOnce = async (toastCount) => {
    await page.click('#btn-export-shadow');
    if (toastCount !== undefined) await waitUntil(page, (n) => window.__toasts.length === n, toastCount, 'the export toast');
    await waitUntil(page, () => !document.getElementById('btn-export-shadow').disabled, null, 'the export ends');
  };
  await exportOnce(3);
  assert.deepEqual(await lastToast(), ['success', '诊断数据已导出：D:\\exports\\shadow-1.jsonl']);
  await exportOnce(4);
  assert.deepEqual(await lastToast(), ['success', '诊断数据已导出：' + HOSTILE]);
  await exportOnce(5);
  assert.deepEqual(await lastToast(), ['error', '诊断导出失败，请通过齿轮重新选择目录：目录不可写']);
  const exports = await page.evaluate(() => window.__fakeShell.callsOf('governor_shadow_export').map((c) => c.args));
  assert.deepEqual(exports, [{ exportDir: 'D:\\exports' }, { exportDir: 'D:\\exports' }, { exportDir: 'D:\\exports' }]);
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.dialogCalls),
    [{ kind: 'directory', options: { directory: true, multiple: false, title: '选择 Brumel 诊断导出目录' } }]);
  assert.equal(await page.evaluate(() => localStorage.getItem('brumel_shadow_export_directory')), 'D:\\exports');
  assert.equal(await page.getAttribute('#btn-export-shadow', 'data-tip'), '导出诊断\n当前目录：D:\\exports');

  // The settings dialog: stored folder, reset, reveal without a folder.
  await page.click('#btn-export-shadow-settings');
  await page.waitForSelector('#shadow-export-dialog[open]');
  const dialogState = () => page.evaluate(() => [document.getElementById('shadow-export-path').value,
    document.getElementById('shadow-export-status').textContent]);
  assert.deepEqual(await dialogState(), ['D:\\exports', '已保存目录；下次导出将直接写入此目录。']);
  await page.click('#shadow-export-reset');
  assert.deepEqual(await dialogState(), ['首次导出时选择目录', '已清除目录，下次导出时重新选择。']);
  assert.equal(await page.evaluate(() => localStorage.getItem('brumel_shadow_export_directory')), null);
  assert.equal(await page.getAttribute('#btn-export-shadow', 'data-tip'), '导出诊断\n首次导出时选择目录');
  await page.click('#shadow-export-open');
  assert.deepEqual(await dialogState(), ['首次导出时选择目录', '请先选择导出目录']);
  assert.deepEqual(await lastToast(), ['error', '请先选择导出目录']);
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.revealCalls), []);
  // Choosing, cancelled: nothing changes.
  await page.click('#shadow-export-choose');
  await waitUntil(page, () => document.getElementById('shadow-export-status').textContent === '已取消选择，原目录未更改。', null,
    'the cancelled choice');
  assert.equal(await page.isDisabled('#shadow-export-choose'), false);
  await page.click('#shadow-export-dialog .dialog-footer [data-dialog-close]');
  assert.equal(await page.isVisible('#shadow-export-dialog'), false);

  // An export whose folder dialog is cancelled ends silently.
  const before = (await toasts()).length;
  await exportOnce();
  assert.equal((await toasts()).length, before);
  assert.equal((await page.evaluate(() => window.__fakeShell.callsOf('governor_shadow_export'))).length, 3);

  // Choosing in the dialog: a folder, a dialog that cannot open, a list answer.
  await page.click('#btn-export-shadow-settings');
  assert.deepEqual(await dialogState(), ['首次导出时选择目录', '尚未选择目录；导出时会请求选择。']);
  await page.click('#shadow-export-choose');
  await waitUntil(page, () => document.getElementById('shadow-export-status').textContent === '目录已更新，仅用于后续诊断导出。',
    null, 'the chosen folder');
  assert.deepEqual(await dialogState(), ['E:\\' + HOSTILE, '目录已更新，仅用于后续诊断导出。']);
  assert.deepEqual(await lastToast(), ['success', '诊断导出目录已设置：E:\\' + HOSTILE]);
  await page.click('#shadow-export-choose');
  await waitUntil(page, () => document.getElementById('shadow-export-status').textContent.startsWith('无法打开'), null, 'the failure');
  assert.deepEqual(await dialogState(), ['E:\\' + HOSTILE, '无法打开目录选择器：选择器已销毁']);
  assert.deepEqual(await lastToast(), ['error', '无法打开目录选择器：选择器已销毁']);
  await page.click('#shadow-export-choose');
  await waitUntil(page, () => document.getElementById('shadow-export-status').textContent === '已取消选择，原目录未更改。', null,
    'a list is no folder');
  assert.equal(await page.evaluate(() => localStorage.getItem('brumel_shadow_export_directory')), 'E:\\' + HOSTILE);
  // The next dialog opens at the stored folder.
  await page.click('#shadow-export-choose');
  await waitUntil(page, () => document.getElementById('shadow-export-path').value === 'F:\\diag', null, 'the last choice');
  assert.deepEqual((await page.evaluate(() => window.__fakeShell.dialogCalls)).at(-1).options,
    { directory: true, multiple: false, title: '选择 Brumel 诊断导出目录', defaultPath: 'E:\\' + HOSTILE });

  // Reveal shows the stored folder; a failure is said in the status line and a toast.
  await page.click('#shadow-export-open');
  await waitUntil(page, () => window.__fakeShell.revealCalls.length === 1, null, 'the reveal');
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.revealCalls), ['F:\\diag']);
  await page.evaluate(() => window.__fakeShell.revealAnswer({ error: '资源管理器未响应' }));
  await page.click('#shadow-export-open');
  await waitUntil(page, () => document.getElementById('shadow-export-status').textContent === '无法打开导出目录：资源管理器未响应',
    null, 'the failed reveal');
  assert.deepEqual(await lastToast(), ['error', '无法打开导出目录：资源管理器未响应']);
  await page.click('[aria-label="关闭导出设置"]');
  assert.equal(await page.isVisible('#shadow-export-dialog'), false);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#shadow-export-dialog img').length + (window.__pwned || 0)), 0);
});
