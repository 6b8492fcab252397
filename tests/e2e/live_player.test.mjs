// The live player page over scripted component answers: the status line and its
// buttons, the entry check, the download's progress, closing and the placement sync.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';
import { frameAnswers, signedOut, watchToastsAndEvents } from './account_fixture.mjs';

const test = globalThis.e2eTest;
const installed = (over = {}) => ({ installed: true, version: '1.3.0', running: false, ready: false, update: null, runtime: { installed: true }, ...over });
const absent = (over = {}) => installed({ installed: false, version: null, ...over });
const MiB = 1048576;

const openPlayer = async (open, answers, { clock = false, ratio } = {}) => {
  const session = await open.fake({
    clock,
    script: { ratio, answers: { ...frameAnswers, account: { value: signedOut() },
      live_player_update_check: { value: { phase: 'up_to_date', message: '当前已是最新组件。' } }, ...answers } },
    beforeScripts: () => {
      window.__confirms = [];
      // Every confirmation is recorded and answered by __confirmAnswer (default no).
      const hook = () => {
        window.brumel = Object.freeze({ ...window.brumel, requestAppConfirmation: async (title, message, label) => {
          window.__confirms.push({ title, message, label });
          return window.__confirmAnswer === true;
        } });
      };
      document.addEventListener('DOMContentLoaded', hook, { once: true, capture: true });
      const ratio = window.__FAKE_SHELL_SCRIPT__.ratio;
      if (ratio) Object.defineProperty(window, 'devicePixelRatio', { get: () => ratio });
    },
  });
  await session.page.evaluate(watchToastsAndEvents);
  return session;
};
const press = (page, id) => page.evaluate((i) => document.getElementById(i).click(), id);
const enter = async (page) => {
  await page.click('.nav-btn[data-page="live-player"]');
};
const status = (page) => page.evaluate(() => {
  const s = document.getElementById('live-player-status');
  return [s.textContent, s.dataset.state];
});
const shown = (page) => page.evaluate(() => Object.fromEntries(['update-check-btn', 'download-btn', 'update-install-btn', 'uninstall-btn', 'launch-actions']
  .map((k) => { const b = document.getElementById('live-player-' + k); return [k, b.hidden ? null : (b.tagName === 'BUTTON' ? b.textContent : 'shown')]; })));
const calls = (page, command) => page.evaluate((c) => window.__fakeShell.callsOf(c).map((x) => x.args), command);
const launches = async (page) => (await calls(page, 'live_player_launch')).map((a) => a.request);

test('live player: the status line and the buttons follow the installation', async ({ open }) => {
  const cases = [
    { info: absent(), status: ['未安装组件，请检查下载', 'missing'],
      buttons: { 'update-check-btn': '检查下载', 'download-btn': null, 'update-install-btn': null, 'uninstall-btn': null, 'launch-actions': null } },
    { info: installed(), status: ['已安装 1.3.0', 'ready'],
      buttons: { 'update-check-btn': '检查更新', 'download-btn': null, 'update-install-btn': null, 'uninstall-btn': '卸载组件', 'launch-actions': 'shown' } },
    { info: installed({ version: null }), status: ['组件已安装', 'ready'] },
    { info: installed({ update: { phase: 'available', message: '发现组件新版本。', version: '1.4.0' } }), status: ['发现组件新版本。', 'ready'],
      buttons: { 'update-check-btn': '检查更新', 'download-btn': '下载并校验', 'update-install-btn': null, 'uninstall-btn': '卸载组件', 'launch-actions': 'shown' } },
    { info: absent({ update: { phase: 'verified', message: '组件已校验。', canInstall: true, version: '1.4.0' } }), status: ['组件已校验。', 'ready'],
      buttons: { 'update-check-btn': '检查下载', 'download-btn': null, 'update-install-btn': '安装组件', 'uninstall-btn': null, 'launch-actions': null } },
    { info: installed({ update: { phase: 'error', message: '组件发布源不可用。' } }), status: ['组件发布源不可用。', 'error'] },
    { info: installed({ running: true, ready: true }), status: ['组件运行中', 'ready'] },
    { info: installed({ running: true, ready: false }), status: ['组件正在准备，请稍候', 'checking'] },
    { info: installed({ running: true, ready: true, startupError: '组件启动失败。' }), status: ['组件启动失败。', 'error'] },
  ];
  const { page } = await openPlayer(open, { live_player_check_installation: { value: absent() }, live_player_launch: { value: null } });
  await enter(page);
  for (const c of cases) {
    await page.evaluate((v) => window.__fakeShell.answer('live_player_check_installation', { value: v }), c.info);
    await page.evaluate(() => window.refreshLivePlayerStatus());
    assert.deepEqual(await status(page), c.status, JSON.stringify(c.info));
    if (c.buttons) assert.deepEqual(await shown(page), c.buttons, JSON.stringify(c.info));
  }
  // Running: install and uninstall are off, close is shown.
  const running = await page.evaluate(() => ['live-player-update-install-btn', 'live-player-uninstall-btn', 'live-player-close']
    .map((id) => document.getElementById(id).disabled || document.getElementById(id).hidden));
  assert.deepEqual(running, [true, true, false]);
  await page.evaluate(() => window.__fakeShell.answer('live_player_check_installation', { error: 'Error: 组件目录不可读' }));
  assert.equal(await page.evaluate(() => window.refreshLivePlayerStatus()), undefined);
  assert.deepEqual(await status(page), ['组件状态读取失败', 'error']);
  assert.equal((await shown(page))['launch-actions'], null);
});

test('live player: the launch buttons follow the running state; a start answered without an event says where it runs', async ({ open }) => {
  const { page } = await openPlayer(open, { live_player_check_installation: { value: installed() }, live_player_launch: { value: null } });
  await enter(page);
  await waitUntil(page, () => !document.getElementById('live-player-launch-actions').hidden, null, 'the launch row');
  const buttons = () => page.evaluate(() => ['embed', 'standalone'].map((k) => (document.getElementById('live-player-' + k).disabled ? 'off' : 'on')));
  const cases = [
    [{ type: 'state', ready: false }, ['off', 'off'], ['组件正在准备，请稍候', 'checking']],
    [{ type: 'state', ready: true, embedded: false }, ['on', 'off'], ['独立窗口运行中', 'ready']],
    [{ type: 'state', ready: true, embedded: true }, ['off', 'on'], ['内嵌运行中', 'ready']],
    [{ type: 'closed' }, ['on', 'on'], ['已安装 1.3.0', 'ready']],
  ];
  for (const [event, want, line] of cases) {
    await page.evaluate((e) => window.__fakeShell.push('live-player-state', e), event);
    await waitUntil(page, (l) => document.getElementById('live-player-status').textContent === l, line[0], `${line[0]} after ${JSON.stringify(event)}`);
    assert.deepEqual(await buttons(page), want, JSON.stringify(event));
    assert.deepEqual(await status(page), line, JSON.stringify(event));
  }
  // Standalone and running, "内嵌打开" switches it; the back end answers and the host says nothing.
  await page.evaluate(() => window.__fakeShell.push('live-player-state', { type: 'state', ready: true, embedded: false }));
  await press(page, 'live-player-embed');
  await waitUntil(page, () => document.getElementById('live-player-status').textContent !== '正在打开组件…' &&
    !document.getElementById('live-player-update-check-btn').disabled, null, 'the answered switch');
  assert.deepEqual(await status(page), ['内嵌运行中', 'ready']);
  assert.equal(await page.evaluate(() => document.getElementById('page-live-player').classList.contains('has-embedded-player')), true);
  // A fresh start whose ready event has not come by its answer.
  await page.evaluate(() => window.__fakeShell.push('live-player-state', { type: 'closed' }));
  await waitUntil(page, () => document.getElementById('live-player-status').textContent === '已安装 1.3.0', null, 'the closed component');
  await press(page, 'live-player-standalone');
  await waitUntil(page, () => !document.getElementById('live-player-update-check-btn').disabled &&
    document.getElementById('live-player-status').textContent !== '正在打开组件…', null, 'the answered start');
  assert.deepEqual(await status(page), ['独立窗口运行中', 'ready']);
  assert.deepEqual(await buttons(page), ['on', 'off']);
  assert.deepEqual((await launches(page)).filter((r) => r.action === 'start').map((r) => r.embedded), [true, false]);
});

test('live player: the status line says what holds for the installation, not what a settled record once said', async ({ open }) => {
  const missingRuntime = { installed: false, canInstall: false, phase: 'missing', message: '未检测到 WebView2。' };
  const cases = [
    // After an uninstall the last check's record is still kept.
    [absent({ update: { phase: 'up_to_date', message: '当前组件已是最新版本。' } }), ['未安装组件，请检查下载', 'missing']],
    [installed({ update: { phase: 'up_to_date', message: '当前组件已是最新版本。' } }), ['当前组件已是最新版本。', 'ready']],
    // The install's word is its own answer's; later readings show the installation.
    [installed({ update: { phase: 'updated', message: '组件安装完成，可以直接打开。' } }), ['已安装 1.3.0', 'ready']],
    [installed({ update: { phase: 'updated', message: '组件安装完成，可以直接打开。' }, runtime: missingRuntime }), ['已安装 1.3.0', 'ready']],
    [absent({ update: { phase: 'available', message: '发现组件。', version: '1.4.0' } }), ['发现组件。', 'ready']],
  ];
  const { page } = await openPlayer(open, { live_player_check_installation: { value: absent() }, live_player_launch: { value: null } });
  await enter(page);
  for (const [info, line] of cases) {
    await page.evaluate((v) => window.__fakeShell.answer('live_player_check_installation', { value: v }), info);
    await page.evaluate(() => window.refreshLivePlayerStatus());
    assert.deepEqual(await status(page), line, JSON.stringify(info.update) + (info.runtime?.installed === false ? ' without WebView2' : ''));
  }
  // An install into a machine without WebView2: its "can open" is not said.
  await page.evaluate(({ v }) => {
    window.__fakeShell.answer('live_player_check_installation', { value: v });
    window.__fakeShell.answer('live_player_install', { value: { phase: 'updated', message: '组件安装完成，可以直接打开。' } });
  }, { v: installed({ update: { phase: 'verified', canInstall: true, version: '1.3.0', message: '组件已校验。' } }) });
  await page.evaluate(() => window.refreshLivePlayerStatus());
  await page.evaluate((v) => window.__fakeShell.answer('live_player_check_installation', { value: v }),
    installed({ update: { phase: 'updated', message: '组件安装完成，可以直接打开。' }, runtime: missingRuntime }));
  await press(page, 'live-player-update-install-btn');
  await waitUntil(page, () => !document.getElementById('live-player-update-check-btn').disabled &&
    document.getElementById('live-player-status').dataset.state !== 'pending', null, 'the answered install');
  assert.deepEqual(await status(page), ['已安装 1.3.0', 'ready']);
  assert.equal(await page.evaluate(() => document.getElementById('live-player-embed').disabled), true);
});

test('live player: the entry check offers a version once; verified suppresses it', async ({ open }) => {
  const { page } = await openPlayer(open, {
    // The back end keeps the last check's record in the installation answer.
    live_player_check_installation: { value: absent({ update: { phase: 'available', message: '发现组件。', version: '1.4.0' } }) },
    live_player_update_check: { value: { phase: 'available', message: '发现组件。', version: '1.4.0' } },
  });
  await enter(page);
  await waitUntil(page, () => window.__confirms.length === 1, null, 'the offer');
  assert.deepEqual(await page.evaluate(() => window.__confirms[0]),
    { title: '下载竹影鲸之争', message: '竹影鲸之争 1.4.0 可下载，是否下载并校验？安装仍需你确认。', label: '下载并校验' });
  await page.click('.nav-btn[data-page="monitor"]');
  await enter(page);
  await waitUntil(page, () => window.__fakeShell.callsOf('live_player_update_check').length === 2, null, 'the second check');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.equal(await page.evaluate(() => window.__confirms.length), 1, 'a declined version is not offered again');
  assert.equal((await calls(page, 'live_player_download')).length, 0);
  await page.evaluate(() => window.__fakeShell.answer('live_player_check_installation',
    { value: { installed: false, update: { phase: 'verified', canInstall: true, version: '1.4.0', message: '已校验' } } }));
  await page.click('.nav-btn[data-page="monitor"]');
  await enter(page);
  await waitUntil(page, () => window.__fakeShell.callsOf('live_player_check_installation').length >= 3, null, 'the third entry');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.equal((await calls(page, 'live_player_update_check')).length, 2, 'verified suppresses the check');
});

test('live player: one entry check at a time, one queued', async ({ open }) => {
  const { page } = await openPlayer(open, { live_player_check_installation: { held: true } });
  await page.evaluate(() => {
    const yes = () => true;
    window.enterLivePlayerPage(yes);
    window.enterLivePlayerPage(() => true);
    window.enterLivePlayerPage(() => true);
  });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 30)));
  assert.equal((await calls(page, 'live_player_check_installation')).length, 1);
  await page.evaluate((v) => {
    window.__fakeShell.answer('live_player_check_installation', { value: v });
    window.__fakeShell.release('live_player_check_installation', { value: v });
  }, installed());
  await waitUntil(page, () => window.__fakeShell.callsOf('live_player_update_check').length === 2, null, 'the queued entry');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  // The first entry and the one queued entry; the third call only replaced the queued one.
  assert.equal((await calls(page, 'live_player_update_check')).length, 2);
  assert.equal((await calls(page, 'live_player_check_installation')).length, 4);
});

test('live player: the download shows its progress every 600 ms', async ({ open }) => {
  const { page } = await openPlayer(open, {
    live_player_check_installation: { value: installed({ update: { phase: 'available', version: '1.4.0', message: '发现组件。' } }) },
    live_player_update_check: { value: { phase: 'available', version: '1.4.0', message: '发现组件。' } },
    live_player_download: { held: true },
  }, { clock: true });
  await page.clock.runFor(10);
  await page.evaluate(() => window.refreshLivePlayerStatus());
  await press(page, 'live-player-download-btn');
  await page.clock.runFor(1);
  assert.deepEqual(await status(page), ['正在下载并校验组件…', 'pending']);
  await page.evaluate((v) => window.__fakeShell.answer('live_player_check_installation', { value: v }),
    installed({ update: { phase: 'downloading', downloaded: 1.5 * MiB, total: 3 * MiB } }));
  await page.clock.runFor(600);
  assert.deepEqual(await status(page), ['正在下载并校验组件… 1.5 / 3.0 MiB', 'pending']);
  await page.evaluate((v) => window.__fakeShell.answer('live_player_check_installation', { value: v }),
    installed({ update: { phase: 'downloading', downloaded: 1.5 * MiB } }));
  await page.clock.runFor(600);
  assert.deepEqual(await status(page), ['正在下载并校验组件… 1.5 MiB', 'pending']);
  await page.evaluate((v) => window.__fakeShell.answer('live_player_check_installation', { value: v }),
    installed({ update: { phase: 'verified', canInstall: true, version: '1.4.0', message: '组件已校验。' } }));
  await page.evaluate(() => window.__fakeShell.release('live_player_download',
    { value: { phase: 'verified', canInstall: true, version: '1.4.0', message: '组件已校验。' } }));
  await page.clock.runFor(1);
  assert.deepEqual(await status(page), ['组件已校验。', 'ready']);
  const polls = (await calls(page, 'live_player_check_installation')).length;
  await page.clock.runFor(3000);
  assert.equal((await calls(page, 'live_player_check_installation')).length, polls, 'polling stopped');
  assert.equal(await page.evaluate(() => document.getElementById('live-player-update-install-btn').hidden), false);
});

const startEmbedded = async (page) => {
  await enter(page);
  await waitUntil(page, () => !document.getElementById('live-player-launch-actions').hidden &&
    !document.getElementById('live-player-embed').disabled, null, 'the launch row');
  await press(page, 'live-player-embed');
  await waitUntil(page, () => window.__fakeShell.callsOf('live_player_launch').length >= 1, null, 'the start');
  await page.evaluate(() => window.__fakeShell.push('live-player-state', { type: 'state', ready: true, embedded: true, selectionRevision: 3 }));
};

test('live player: closing-pipe errors are ignored only while closing', async ({ open }) => {
  const spellings = ['写入失败：管道正在被关闭。', 'write failed (os error 232)', 'Broken Pipe'];
  for (const spelling of spellings) {
    for (const closing of [true, false]) {
      const session = await openPlayer(open, {
        live_player_check_installation: { value: installed() },
        live_player_launch: { route: 'request.action', routes: { start: { value: null }, sync: { held: true }, close: { value: null } } },
      });
      const { page } = session;
      await startEmbedded(page);
      await waitUntil(page, () => window.__fakeShell.callsOf('live_player_launch').length >= 2, null, 'the held sync');
      // The component still runs as far as the back end knows.
      await page.evaluate(() => window.__fakeShell.answer('live_player_check_installation', { value: { installed: true, running: true, ready: true } }));
      if (closing) await press(page, 'live-player-close');
      const reads = (await calls(page, 'live_player_check_installation')).length;
      // A close refresh writes its own line over an error shown meanwhile: every line counts.
      await page.evaluate(() => {
        window.__lines = [];
        const line = document.getElementById('live-player-status');
        new MutationObserver(() => window.__lines.push(line.textContent)).observe(line, { childList: true });
      });
      await page.evaluate((e) => window.__fakeShell.release('live_player_launch', { error: e }), spelling);
      if (closing) {
        // Two of the close's 250 ms refreshes after the error: its 100 ms recheck, were
        // the page to make one, has been answered.
        await waitUntil(page, (n) => window.__fakeShell.callsOf('live_player_check_installation').length >= n + 2, reads, 'two close refreshes');
        assert.deepEqual(await status(page), ['正在关闭组件…', 'pending'], spelling);
        assert.ok(!(await page.evaluate(() => window.__lines)).includes(spelling), `${spelling} never shown while closing`);
      } else {
        await waitUntil(page, (t) => document.getElementById('live-player-status').textContent === t, spelling, `${spelling} shown`);
        assert.deepEqual(await status(page), [spelling, 'error'], spelling);
      }
      await session.close();
    }
  }
  const { page } = await openPlayer(open, {
    live_player_check_installation: { value: installed() },
    live_player_launch: { route: 'request.action', routes: { start: { value: null }, sync: { value: null }, close: { error: '组件没有回应' } } },
  });
  await startEmbedded(page);
  await press(page, 'live-player-close');
  await waitUntil(page, () => document.getElementById('live-player-status').textContent === '关闭组件失败：组件没有回应', null, 'the close failure');
  assert.ok((await page.evaluate(() => window.__toasts)).includes('组件没有回应'));
});

test('live player: a close not finished in 15 s says so', async ({ open }) => {
  const { page } = await openPlayer(open, {
    live_player_check_installation: { value: installed() },
    live_player_launch: { value: null },
  }, { clock: true });
  await page.clock.runFor(10);
  await page.evaluate((v) => window.__fakeShell.answer('live_player_check_installation', { value: v }), installed({ running: true, ready: true }));
  await page.evaluate(() => window.refreshLivePlayerStatus());
  await press(page, 'live-player-close');
  await page.clock.runFor(1000);
  assert.deepEqual(await status(page), ['正在关闭组件…', 'pending']);
  await page.clock.runFor(14500);
  assert.deepEqual(await status(page), ['组件未在 15 秒内退出，请检查组件状态后重试', 'error']);
  const reads = (await calls(page, 'live_player_check_installation')).length;
  await page.clock.runFor(2000);
  assert.equal((await calls(page, 'live_player_check_installation')).length, reads, 'no refresh after the time-out');
  await page.evaluate((v) => window.__fakeShell.answer('live_player_check_installation', { value: v }), installed());
  await page.evaluate(() => window.__fakeShell.push('live-player-state', { type: 'closed' }));
  await page.clock.runFor(10);
  assert.deepEqual(await status(page), ['已安装 1.3.0', 'ready']);
});

test('live player: the placement sync in physical pixels, not repeated, hidden under a dialog', async ({ open }) => {
  const { page } = await openPlayer(open, {
    live_player_check_installation: { value: installed() },
    live_player_launch: { value: null },
  }, { ratio: 1.5 });
  await startEmbedded(page);
  // The page slides in when shown: the sync after the slide is the one that counts.
  await waitUntil(page, () => {
    const r = document.getElementById('live-player-host-slot').getBoundingClientRect();
    const last = window.__fakeShell.callsOf('live_player_launch').map((c) => c.args.request).filter((q) => q.action === 'sync').at(-1);
    return document.getElementById('page-live-player').getAnimations().length === 0 && last !== undefined &&
      last.bounds.x === Math.round(r.left * 1.5) && last.bounds.y === Math.round(r.top * 1.5);
  }, null, 'a sync in physical pixels where the slide ends');
  const slot = await page.evaluate(() => {
    const r = document.getElementById('live-player-host-slot').getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });
  const syncs = async () => (await launches(page)).filter((r) => r.action === 'sync');
  const first = (await syncs()).at(-1);
  assert.deepEqual(first, { action: 'sync', visible: true, selection_revision: 3, bounds: {
    x: Math.round(slot.x * 1.5), y: Math.round(slot.y * 1.5), width: Math.round(slot.width * 1.5), height: Math.round(slot.height * 1.5) } });
  const count = (await syncs()).length;
  await page.evaluate(() => window.dispatchEvent(new Event('resize')));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20))));
  assert.equal((await syncs()).length, count, 'an identical sync is not sent again');
  await page.click('#app-update-open');
  await waitUntil(page, () => window.__fakeShell.callsOf('live_player_launch').at(-1).args.request.visible === false, null, 'the hidden sync');
  assert.deepEqual((await syncs()).at(-1).bounds, first.bounds, 'the last bounds unchanged');
  const starts = (await launches(page)).filter((r) => r.action === 'start');
  assert.equal(starts.length, 1);
  assert.equal(starts[0].embedded, true);
});

test('live player: the WebView2 controls while the runtime is missing', async ({ open }) => {
  const missing = (over = {}) => installed({ runtime: { installed: false, canInstall: false, phase: 'missing', message: '未检测到 WebView2。', ...over } });
  const { page } = await openPlayer(open, {
    live_player_check_installation: { value: installed({ runtime: {} }) },
    live_player_launch: { held: true },
  }, { clock: true });
  await page.clock.runFor(10);
  const controls = () => page.evaluate(() => Object.fromEntries(['embed', 'runtime-download', 'runtime-install', 'runtime-official', 'runtime-recheck', 'runtime-help', 'runtime-status']
    .map((k) => { const b = document.getElementById('live-player-' + k); return [k, b.hidden ? 'hidden' : b.disabled ? 'off' : (b.tagName === 'BUTTON' ? 'on' : b.textContent)]; })));
  await page.evaluate(() => window.refreshLivePlayerStatus());
  assert.equal((await controls()).embed, 'on', 'a runtime without installed is not missing');
  await page.evaluate((v) => window.__fakeShell.answer('live_player_check_installation', { value: v }), missing());
  await page.evaluate(() => window.refreshLivePlayerStatus());
  assert.deepEqual(await controls(), { embed: 'off', 'runtime-download': 'on', 'runtime-install': 'hidden', 'runtime-official': 'on',
    'runtime-recheck': 'on', 'runtime-help': page ? (await page.textContent('#live-player-runtime-help')) : '', 'runtime-status': '未检测到 WebView2。' });
  await press(page, 'live-player-runtime-download');
  await page.evaluate((v) => window.__fakeShell.answer('live_player_check_installation', { value: v }),
    missing({ phase: 'downloading', message: '正在下载 WebView2…', downloaded: 1.5 * MiB, total: 3 * MiB }));
  await page.clock.runFor(600);
  assert.equal((await controls())['runtime-status'], '正在下载 WebView2… 1.5 / 3.0 MiB');
  await page.evaluate((v) => {
    window.__fakeShell.answer('live_player_check_installation', { value: v });
    window.__fakeShell.release('live_player_launch', { value: null });
  }, missing({ canInstall: true, message: '已下载，可安装。' }));
  await page.clock.runFor(10);
  const after = await controls();
  assert.deepEqual([after['runtime-download'], after['runtime-install']], ['hidden', 'on']);
  // Installing asks first; declined, nothing is sent.
  await press(page, 'live-player-runtime-install');
  await page.clock.runFor(10);
  assert.deepEqual(await page.evaluate(() => window.__confirms.map((c) => c.title)), ['安装 Microsoft WebView2']);
  assert.deepEqual((await launches(page)).map((r) => r.action), ['runtime-download']);
  await page.evaluate((v) => window.__fakeShell.answer('live_player_check_installation', { value: v }), installed());
  await press(page, 'live-player-runtime-recheck');
  await page.clock.runFor(10);
  assert.ok((await page.evaluate(() => window.__toasts)).includes('已检测到可用 WebView2，可以打开组件。'));
  assert.equal((await controls()).embed, 'on');
});
