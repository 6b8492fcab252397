// The update dialog over scripted update records: buttons by phase, progress,
// polling on the page clock, late answers, and the background check's offer.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';
import { frameAnswers, signedOut, watchToastsAndEvents } from './account_fixture.mjs';

const test = globalThis.e2eTest;
const OFFER = '检测到新版本，可打开更新窗口查看。';
const rec = (phase, over = {}) => ({ phase, currentVersion: '0.1.123', message: phase, downloaded: 0, total: 0, canInstall: false, ...over });
const actions = (routes) => ({ route: 'request.action', routes });
const openUpdate = (open, routes, { clock = true } = {}) => open.fake({
  clock,
  script: { answers: { ...frameAnswers, account: { value: signedOut() }, app_update: actions(routes) } },
  beforeScripts: watchToastsAndEvents,
});
const sent = (page) => page.evaluate(() => window.__fakeShell.callsOf('app_update').map((c) => c.args.request.action));
const buttons = (page) => page.evaluate(() => Object.fromEntries(['discard', 'cancel', 'check', 'download', 'install', 'close']
  .map((k) => {
    const b = document.getElementById('app-update-' + k);
    return [k, b.hidden ? 'hidden' : b.disabled ? 'off' : 'on'];
  })));
const openDialog = async (page) => {
  await page.click('#app-update-open');
  await page.clock.runFor(1);
};

test('update: the phase decides the buttons', async ({ open }) => {
  const cases = [
    { record: rec('up_to_date'), want: { discard: 'hidden', cancel: 'hidden', check: 'on', download: 'hidden', install: 'hidden', close: 'on' } },
    { record: rec('available', { version: '0.1.124' }), want: { discard: 'hidden', cancel: 'hidden', check: 'on', download: 'on', install: 'hidden', close: 'on' } },
    { record: rec('checking'), want: { discard: 'hidden', cancel: 'on', check: 'off', download: 'hidden', install: 'hidden', close: 'on' } },
    { record: rec('downloading', { version: '0.1.124' }), want: { discard: 'hidden', cancel: 'on', check: 'off', download: 'hidden', install: 'hidden', close: 'on' } },
    { record: rec('verified', { version: '0.1.124', canInstall: true }), want: { discard: 'on', cancel: 'hidden', check: 'off', download: 'hidden', install: 'on', close: 'on' } },
    { record: rec('verified', { version: '0.1.124' }), want: { discard: 'on', cancel: 'hidden', check: 'off', download: 'hidden', install: 'hidden', close: 'on' } },
    { record: rec('installing', { version: '0.1.124', canInstall: true }), want: { discard: 'hidden', cancel: 'hidden', check: 'off', download: 'hidden', install: 'on', close: 'off' } },
    { record: rec('error', { version: '0.1.124' }), want: { discard: 'hidden', cancel: 'hidden', check: 'on', download: 'on', install: 'hidden', close: 'on' } },
  ];
  for (const c of cases) {
    const session = await openUpdate(open, { status: { value: c.record } });
    await openDialog(session.page);
    assert.deepEqual(await buttons(session.page), c.want, c.record.phase);
    const text = await session.page.evaluate(() => ({
      version: document.getElementById('app-update-version').textContent,
      sidebar: document.getElementById('app-version').textContent,
      error: document.getElementById('app-update-message').dataset.error || null,
    }));
    assert.deepEqual(text, { version: '当前版本 0.1.123', sidebar: 'v0.1.123', error: c.record.phase === 'error' ? 'true' : null });
    await session.close();
  }
});

test('update: the progress bar and byte line while transferring', async ({ open }) => {
  const cases = [
    { over: { downloaded: 1572864, total: 3145728 }, bytes: '1.5 MB / 3.0 MB', value: 1572864, max: 3145728 },
    { over: { downloaded: 4194304, total: 3145728 }, bytes: '4.0 MB / 3.0 MB', value: 3145728, max: 3145728 },
    { over: { downloaded: 1572864, total: 0 }, bytes: '1.5 MB', value: null },
    { over: { downloaded: 1572864, total: undefined }, bytes: '1.5 MB', value: null },
  ];
  for (const c of cases) {
    const session = await openUpdate(open, { status: { value: rec('downloading', { version: '0.1.124', ...c.over }) } });
    await openDialog(session.page);
    const seen = await session.page.evaluate(() => {
      const bar = document.getElementById('app-update-progress');
      return { bytes: document.getElementById('app-update-bytes').textContent, value: bar.hasAttribute('value') ? bar.value : null,
        max: bar.max, shown: !bar.hidden };
    });
    assert.equal(seen.shown, true);
    assert.equal(seen.bytes, c.bytes);
    assert.equal(seen.value, c.value);
    if (c.max) assert.equal(seen.max, c.max);
    await session.close();
  }
});

test('update: polled every 500 ms only while the dialog is open and work runs', async ({ open }) => {
  const { page } = await openUpdate(open, {
    status: { sequence: [{ value: rec('up_to_date') }, { value: rec('downloading', { version: '0.1.124', downloaded: 1, total: 2 }) },
      { value: rec('downloading', { version: '0.1.124', downloaded: 1, total: 2 }) },
      { value: rec('verified', { version: '0.1.124', canInstall: true, message: '更新包签名校验通过，可以安装并重启。' }) }] },
  });
  await page.clock.runFor(10);
  const reads = async () => (await sent(page)).filter((a) => a === 'status').length;
  assert.equal(await reads(), 1, 'the sidebar version');
  await openDialog(page);
  assert.equal(await reads(), 2);
  await page.clock.runFor(500);
  assert.equal(await reads(), 3);
  await page.clock.runFor(500);
  assert.equal(await reads(), 4);
  assert.equal(await page.textContent('#app-update-message'), '更新包签名校验通过，可以安装并重启。');
  await page.clock.runFor(2000);
  assert.equal(await reads(), 4, 'no poll once verified');
  await page.click('#app-update-close');
  await page.evaluate(() => window.__fakeShell.answer('app_update', { value: { phase: 'downloading', currentVersion: '0.1.123' } }));
  await page.clock.runFor(2000);
  assert.equal(await reads(), 4, 'no poll while closed');
});

test('update: a status from an earlier opening is ignored', async ({ open }) => {
  const { page } = await openUpdate(open, {
    status: { sequence: [{ value: rec('up_to_date', { message: '当前已是此发布通道的最新版本。' }) }, { held: true }] },
  });
  await page.clock.runFor(10);
  await openDialog(page);
  await page.click('#app-update-close');
  await openDialog(page);
  await page.evaluate((r) => window.__fakeShell.release('app_update', { value: r }), rec('available', { version: '9.9.9', message: '旧的' }));
  await page.clock.runFor(1);
  // The second opening's own read is still out.
  assert.equal(await page.textContent('#app-update-message'), '正在读取更新状态…');
  assert.equal(await page.textContent('#app-update-target'), '');
  await page.evaluate((r) => window.__fakeShell.release('app_update', { value: r }), rec('up_to_date', { message: '当前已是此发布通道的最新版本。' }));
  await page.clock.runFor(1);
  assert.equal(await page.textContent('#app-update-message'), '当前已是此发布通道的最新版本。');
});

test('update: an opening reads the state anew, and an action drops the line of the one before', async ({ open }) => {
  const downloading = rec('downloading', { version: '0.1.124', downloaded: 1, total: 4, message: '正在下载更新…' });
  const verified = rec('verified', { version: '0.1.124', canInstall: true, message: '更新包签名校验通过，可以安装并重启。' });
  const { page } = await openUpdate(open, { status: { sequence: [{ value: downloading }, { value: downloading }, { held: true }] } });
  await page.clock.runFor(10);
  await openDialog(page);
  assert.equal(await page.textContent('#app-update-message'), '正在下载更新…');
  // Closed while a poll is out; the download ends meanwhile.
  await page.clock.runFor(500);
  await page.click('#app-update-close');
  await page.evaluate((r) => window.__fakeShell.answer('app_update', { route: 'request.action', routes: {
    status: { value: r }, download: { held: true } } }), verified);
  const reads = async () => (await sent(page)).filter((a) => a === 'status').length;
  const before = await reads();
  await openDialog(page);
  assert.equal(await reads(), before + 1, 'the opening reads although the earlier poll never answered');
  assert.equal(await page.textContent('#app-update-message'), '更新包签名校验通过，可以安装并重启。');

  // A cancelled download's line goes the moment the next download is sent.
  await page.evaluate((r) => window.__fakeShell.answer('app_update', { route: 'request.action', routes: {
    status: { held: true }, download: { held: true } } }), null);
  await page.click('#app-update-close');
  await page.evaluate((r) => window.__fakeShell.answer('app_update', { route: 'request.action', routes: {
    status: { value: r }, download: { held: true } } }), rec('available', { version: '0.1.124', message: '下载已取消，当前版本未改变。' }));
  await openDialog(page);
  assert.equal(await page.textContent('#app-update-message'), '下载已取消，当前版本未改变。');
  await page.click('#app-update-download');
  await page.clock.runFor(1);
  assert.equal(await page.textContent('#app-update-message'), '正在下载更新…');
});

test('update: a dropped connection after the install request is the hand-off; a refusal is an error', async ({ open }) => {
  const verified = rec('verified', { version: '0.1.124', canInstall: true, message: '更新包签名校验通过，可以安装并重启。' });
  const installing = rec('installing', { version: '0.1.124', message: '正在安全退出并启动安装器…' });
  const busyGate = '已有退出或安装操作正在进行，请等待当前操作完成。';
  const cases = [
    { name: 'the back end gone', after: { error: 'Failed to fetch' }, install: { error: 'Failed to fetch' },
      message: '正在安全退出并启动安装器…', error: null, buttons: { install: 'hidden', check: 'off', close: 'off' } },
    { name: 'the back end handing over', after: { value: installing }, install: { error: 'Failed to fetch' },
      message: '正在安全退出并启动安装器…', error: null, buttons: { install: 'hidden', check: 'off', close: 'off' } },
    { name: 'a refusal', after: { value: verified }, install: { error: busyGate },
      message: busyGate, error: 'true', buttons: { install: 'on', check: 'off', close: 'on' } },
  ];
  for (const c of cases) {
    const session = await openUpdate(open, { status: { value: verified }, install: { held: true } });
    const { page } = session;
    await page.clock.runFor(10);
    await openDialog(page);
    await page.click('#app-update-install');
    // The polls while the request runs find the back end as the case has it.
    await page.evaluate((after) => window.__fakeShell.answer('app_update', { route: 'request.action', routes: {
      status: after, install: { held: true } } }), c.after);
    await page.clock.runFor(1100);
    // A failed poll says nothing while the installer takes over; an answered one is the state.
    assert.equal(await page.textContent('#app-update-message'), c.after.error ? '正在安全退出并启动安装器…' : c.after.value.message,
      `${c.name}: while the request runs`);
    await page.evaluate((e) => window.__fakeShell.release('app_update', e), c.install);
    await page.clock.runFor(1);
    const seen = await page.evaluate(() => ({ message: document.getElementById('app-update-message').textContent,
      error: document.getElementById('app-update-message').dataset.error || null }));
    assert.deepEqual(seen, { message: c.message, error: c.error }, c.name);
    const b = await buttons(page);
    assert.deepEqual({ install: b.install, check: b.check, close: b.close }, c.buttons, c.name);
    await session.close();
  }
});

test('update: a failed check keeps the found version; cancel and its failure', async ({ open }) => {
  const { page } = await openUpdate(open, {
    status: { value: rec('available', { version: '0.1.124', message: '发现新版本。' }) },
    check: { error: '更新检查失败：测试通道未发布版本或网络不可用，请稍后重试。' },
    download: { held: true },
    cancel: { error: '没有进行中的任务' },
  });
  await page.clock.runFor(10);
  await openDialog(page);
  await page.click('#app-update-check');
  await page.clock.runFor(1);
  assert.equal(await page.textContent('#app-update-message'), '更新检查失败：测试通道未发布版本或网络不可用，请稍后重试。');
  assert.equal((await buttons(page)).download, 'on');
  await page.click('#app-update-download');
  await page.clock.runFor(1);
  assert.equal((await buttons(page)).download, 'off', 'off while the download request runs');
  await page.evaluate((r) => window.__fakeShell.answer('app_update', { route: 'request.action', routes: {
    status: { value: r }, cancel: { error: '没有进行中的任务' } } }), rec('downloading', { version: '0.1.124', downloaded: 1, total: 4 }));
  await page.clock.runFor(500);
  assert.equal((await buttons(page)).cancel, 'on');
  await page.click('#app-update-cancel');
  await page.clock.runFor(1);
  assert.equal(await page.textContent('#app-update-message'), '取消失败：没有进行中的任务');
  assert.deepEqual((await sent(page)).filter((a) => a !== 'status'), ['check', 'download', 'cancel']);
});

test('update: the background check offers a version once, waits for the account dialog, retries once', async ({ open }) => {
  const { page } = await openUpdate(open, {
    status: { value: rec('up_to_date') },
    check: { sequence: [{ error: '网络不可用' }, { value: rec('available', { version: '0.1.124' }) },
      { value: rec('available', { version: '0.1.124' }) }, { value: rec('available', { version: '0.1.125' }) }] },
  });
  const checks = async () => (await sent(page)).filter((a) => a === 'check').length;
  const updateOpen = () => page.evaluate(() => document.getElementById('app-update-dialog').open);
  const toasts = () => page.evaluate(() => window.__toasts.filter((t) => t === '检测到新版本，可打开更新窗口查看。').length);
  await page.clock.runFor(1100);
  assert.equal(await checks(), 0);
  await page.clock.runFor(200);
  assert.equal(await checks(), 1, 'the first check after 1.2 s');
  assert.equal(await toasts(), 0, 'a failed check shows nothing');
  // The account dialog is open when the retry finds a version.
  await page.click('#account-open');
  await page.clock.runFor(30000);
  assert.equal(await checks(), 2, 'one retry after 30 s');
  assert.equal(await toasts(), 1);
  assert.equal(await updateOpen(), false, 'not over the account dialog');
  await page.click('#account-dialog-close');
  await page.clock.runFor(1);
  assert.equal(await updateOpen(), true, 'opened once the account dialog closed');
  await page.click('#app-update-close');
  await page.clock.runFor(30 * 60 * 1000);
  assert.equal(await checks(), 3);
  assert.equal(await toasts(), 1, 'the same version is not offered again');
  assert.equal(await updateOpen(), false);
  await page.clock.runFor(30 * 60 * 1000);
  assert.equal(await checks(), 4);
  assert.equal(await toasts(), 2, 'a newer one is');
  assert.equal(await updateOpen(), true);
  assert.ok(!(await sent(page)).some((a) => a === 'download' || a === 'install'), 'never downloads or installs');
});

test('update: a failed retry is not retried again before the next half hour', async ({ open }) => {
  const { page } = await openUpdate(open, { status: { value: rec('up_to_date') }, check: { error: '网络不可用' } });
  const checks = async () => (await sent(page)).filter((a) => a === 'check').length;
  await page.clock.runFor(1200);
  assert.equal(await checks(), 1);
  await page.clock.runFor(30000);
  assert.equal(await checks(), 2, 'the one retry');
  await page.clock.runFor(30 * 60 * 1000 - 1000);
  assert.equal(await checks(), 2, 'no second retry');
  await page.clock.runFor(1000);
  assert.equal(await checks(), 3, 'the next half-hourly check');
  await page.clock.runFor(30000);
  assert.equal(await checks(), 4, 'which may retry once again');
  assert.equal(await page.evaluate(() => document.getElementById('app-update-dialog').open), false);
});

test('update: outside the desktop shell nothing is sent', async ({ open }) => {
  const { page } = await open.preview();
  await page.click('#app-update-open');
  assert.equal(await page.textContent('#app-update-message'), '更新仅可在桌面应用中检查。');
  const b = await buttons(page);
  assert.equal(b.check, 'off');
  assert.ok(['hidden', 'off'].includes(b.download) && ['hidden', 'off'].includes(b.discard) && ['hidden', 'off'].includes(b.cancel));
  assert.ok(['hidden', 'off'].includes(b.install));
});
