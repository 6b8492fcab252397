// A page cannot reach a host file outside the simulated machine: whatever path it
// suggests to the save dialog, the simulated user picks a place on one of the
// machine's drives (named as Windows names it), the file lands inside the machine's
// folder, and "show in folder" tells a host file outside it from nothing.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { machineControl } from './harness.mjs';
import { openRealApp } from './real_app.mjs';

const test = globalThis.e2eTest;

test('escaped paths: the save dialog and the file write stay on the machine', async ({ open, startKova }) => {
  const { app, page } = await openRealApp(open, startKova);
  const outside = dirname(app.root);
  const stamp = Date.now();
  const name = (n) => `escaped-${stamp}-${n}.json`;
  // A second drive the machine lists, with a folder on it.
  await machineControl(app.url)({ op: 'volume', letter: 'D', free_bytes: 1000000 });
  mkdirSync(join(app.root, 'volumes', 'D', 'Plans'), { recursive: true });
  const cases = [
    { suggested: join(outside, name('host')), picked: `C:\\Users\\Player\\Documents\\${name('host')}` },
    { suggested: `C:\\..\\..\\${name('parent')}`, picked: `C:\\${name('parent')}` },
    { suggested: `C:\\..\\..\\..\\..\\..\\..\\..\\..\\tmp\\${name('climb')}`, picked: `C:\\Users\\Player\\Documents\\${name('climb')}` },
    { suggested: `\\\\?\\C:\\..\\${name('extended')}`, picked: `C:\\Users\\Player\\Documents\\${name('extended')}` },
    { suggested: `E:\\${name('drive')}`, picked: `C:\\Users\\Player\\Documents\\${name('drive')}` },
    { suggested: `D:\\Plans\\${name('second')}`, picked: `D:\\Plans\\${name('second')}` },
  ];
  for (const c of cases) {
    const picked = await page.evaluate((path) => window.invoke('dialog.save', { options: { defaultPath: path } }), c.suggested);
    assert.equal(picked, c.picked, c.suggested);
    await page.evaluate((path) => window.invoke('fs.write_text_file', { path, contents: '{}' }), picked);
    const drive = picked.startsWith('D:') ? join(app.root, 'volumes', 'D') : app.root;
    const inside = join(drive, ...picked.slice(3).split('\\'));
    assert.equal(readFileSync(inside, 'utf8'), '{}', c.suggested);
  }
  for (const n of ['host', 'parent', 'climb', 'extended', 'drive', 'second']) {
    assert.equal(existsSync(join(outside, name(n))), false, n);
    assert.equal(existsSync(join('/tmp', name(n))), false, n);
  }

  const hostFile = join(outside, name('secret'));
  writeFileSync(hostFile, 'secret');
  const reveal = (path) => page.evaluate((p) => window.invoke('opener.reveal_item_in_dir', { path: p })
    .then(() => 'shown', (e) => String(e.message || e)), path);
  const missing = '系统找不到指定的文件。 (os error 2)';
  for (const path of [hostFile, join(outside, name('absent')), `C:\\..\\..\\${name('secret')}`, '/etc/passwd'])
    assert.ok((await reveal(path)).includes(missing), path);
  assert.equal(await reveal('C:\\Users\\Player\\Documents'), 'shown');
}, { needsKova: true });
