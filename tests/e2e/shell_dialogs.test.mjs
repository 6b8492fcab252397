// The shell's folder dialog and "show in folder" on the real executable: the monitor
// page's export-folder settings pick a folder the simulated user chose and show it in
// the file manager.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';
import { machineControl } from './harness.mjs';

const test = globalThis.e2eTest;

test('export folder: chosen in the shell dialog, cancelled, shown in the file manager', async ({ open, startKova }) => {
  const app = await startKova();
  const machine = machineControl(app.url);
  const session = await open.app(app.url);
  // Commands whose owners are not built yet answer 400 while the page starts.
  session.allowed = ['the server responded with a status of 400 (Bad Request)'];
  const { page } = session;
  const status = () => page.textContent('#shadow-export-status');

  await machine({ op: 'dialog_answer', path: app.root });
  await page.click('#btn-export-shadow-settings');
  await page.click('#shadow-export-choose');
  await waitUntil(page, () => document.getElementById('shadow-export-status').textContent.startsWith('目录已更新'),
    null, 'the chosen folder');
  assert.equal(await page.inputValue('#shadow-export-path'), app.root);
  assert.equal(await page.evaluate(() => localStorage.getItem('brumel_shadow_export_directory')), app.root);

  // The user cancels the next dialog: the folder stays.
  await machine({ op: 'dialog_answer', path: null });
  await page.click('#shadow-export-choose');
  await waitUntil(page, () => document.getElementById('shadow-export-status').textContent.startsWith('已取消选择'),
    null, 'the cancelled dialog');
  assert.equal(await page.inputValue('#shadow-export-path'), app.root);

  await page.click('#shadow-export-open');
  let seen = await machine({ op: 'dialogs' });
  for (let tries = 0; seen.revealed.length === 0 && tries < 50; tries++) {
    await new Promise((r) => setTimeout(r, 100));
    seen = await machine({ op: 'dialogs' });
  }
  assert.deepEqual(seen.revealed, [app.root]);
  assert.deepEqual(seen.shown.map((d) => [d.kind, d.title, d.default_path]), [
    ['folder', '选择 Brumel 诊断导出目录', null],
    ['folder', '选择 Brumel 诊断导出目录', app.root],
  ]);
  // Showing a folder that is gone says why.
  await page.evaluate(() => localStorage.setItem('brumel_shadow_export_directory', '/nowhere/at/all'));
  await page.click('#shadow-export-open');
  await waitUntil(page, () => document.getElementById('shadow-export-status').textContent.startsWith('无法打开导出目录'),
    null, 'the failed reveal');
  assert.equal(await status(), '无法打开导出目录：系统找不到指定的文件。 (os error 2)');
}, { needsKova: true });
