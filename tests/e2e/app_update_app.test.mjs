// The update dialog on the real executable against the maker's update site played by
// the outside test service: the background check offers the published 0.1.124, the
// dialog checks again, downloads it to "verified", and "安装并重启" hands over to the
// installer, which ends the app with 0 and leaves its run on the machine.
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { runChild } from './child_run.mjs';
import { waitUntil } from './expect.mjs';
import { openRealAppWithServices } from './real_app.mjs';

const test = globalThis.e2eTest;

// The simulated machine asked from outside; with no desktop running, kova-sim opens it.
const askMachine = (kova, root, request) => JSON.parse(runChild(join(dirname(kova), 'kova-sim'), [JSON.stringify(request)],
  { env: { ...process.env, KOVA_SIM_ROOT: root, ASAN_OPTIONS: 'detect_leaks=0' } }));

const within = (promise, ms, what) => Promise.race([promise,
  new Promise((_, reject) => setTimeout(() => reject(new Error(`never happened: ${what}`)), ms).unref())]);

test('update app: the published version is offered, verified, and its installer ends the app with 0', async ({ open, startKova, kova }) => {
  const { app, session, page, refusals, services } = await openRealAppWithServices(open, startKova, kova, {
    // Published before the start: the first background check finds it.
    prepare: (root, site) => {
      const published = site.control({ op: 'publish', channel: 'app', version: '0.1.124', notes: '修复若干问题。' });
      assert.equal(published.done, true);
    },
  });
  try {
    const dialog = () => page.evaluate(() => {
      const el = (id) => document.getElementById(id);
      const state = (b) => (b.hidden ? 'hidden' : b.disabled ? 'off' : 'on');
      return {
        version: el('app-update-version').textContent, target: el('app-update-target').textContent,
        notes: el('app-update-notes').textContent, message: el('app-update-message').textContent,
        sidebar: el('app-version').textContent,
        cancel: state(el('app-update-cancel')), check: state(el('app-update-check')),
        download: state(el('app-update-download')), install: state(el('app-update-install')),
      };
    });
    await waitUntil(page, () => document.getElementById('app-update-dialog').open, null, 'the background check offering 0.1.124', 60000);
    // The opening reads the state anew: the offered version can show before the read's
    // own message replaces "正在读取更新状态…", so the offer is taken once both are there.
    await waitUntil(page, () => document.getElementById('app-update-target').textContent === '可用版本 0.1.124' &&
      document.getElementById('app-update-message').textContent === '发现新版本。', null, 'the offered version');
    const offered = await dialog();
    assert.equal(offered.version, '当前版本 0.1.123');
    assert.equal(offered.sidebar, 'v0.1.123');
    assert.equal(offered.notes, '修复若干问题。');
    assert.deepEqual([offered.cancel, offered.check, offered.download, offered.install], ['hidden', 'on', 'on', 'hidden']);

    await page.click('#app-update-check');
    await waitUntil(page, () => !document.getElementById('app-update-check').disabled, null, 'the check answered', 60000);
    assert.deepEqual(await dialog(), offered, 'checking again finds the same version');

    await page.click('#app-update-download');
    await waitUntil(page, () => !document.getElementById('app-update-install').hidden &&
      !document.getElementById('app-update-install').disabled, null, 'the verified package', 60000);
    const verified = await dialog();
    assert.equal(verified.message, '更新包签名校验通过，可以安装并重启。');
    assert.deepEqual([verified.cancel, verified.check, verified.download, verified.install, verified.target],
      ['hidden', 'off', 'hidden', 'on', '可用版本 0.1.124']);
    assert.deepEqual(refusals.filter(([command]) => command === 'app_update'), []);

    // The hand-off ends the app: the page's calls may fail as calls to an ended back end do.
    app.ending();
    await page.click('#app-update-install');
    assert.deepEqual(await within(app.exited, 60000, 'the app ending for the installer'), { code: 0, signal: null });
    // The connection that dropped with the app is the hand-off's end, not a failure.
    await waitUntil(page, () => document.getElementById('app-update-install').hidden, null, 'the install request settled');
    assert.deepEqual(await page.evaluate(() => ({ message: document.getElementById('app-update-message').textContent,
      error: document.getElementById('app-update-message').dataset.error || null,
      close: document.getElementById('app-update-close').disabled })),
    { message: '正在安全退出并启动安装器…', error: null, close: true });
    await session.close();

    const { runs } = askMachine(kova, app.root, { op: 'installer_runs' });
    assert.equal(runs.length, 1, JSON.stringify(runs));
    assert.equal(runs[0].program, 'nsis_installer');
    assert.equal(runs[0].verb, 'open');
    assert.equal(runs[0].parameters, '/P /UPDATE');
    assert.match(runs[0].file, /\\kova-update-installer-[^\\]+\\Kova_0\.1\.124_x64-setup\.exe$/);
  } finally {
    await services.stop();
  }
}, { needsKova: true });
