// The live player page on the real executable against the outside test services: the
// published component is offered on entry, downloaded, installed, opened embedded and
// closed; on a machine without WebView2 the runtime is downloaded from the played
// download host (an answer without the exact region mark refused first) and installed,
// and a runtime installed meanwhile passes the recheck.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';
import { watchToastsAndEvents } from './account_fixture.mjs';
import { machineControl } from './harness.mjs';
import { openRealAppWithServices } from './real_app.mjs';

const test = globalThis.e2eTest;
// Bounds for a sanitised back end on a loaded two-core machine; the runtime's
// installer is the full offline one, some 200 MB.
const SLOW = 60000;
const TRANSFER = 240000;
const noMark = '微软 CDN 未返回 CN 地域标记，下载已停止，请更换网络后重试。';

const status = (page) => page.textContent('#live-player-status');
const shownAndOn = (id) => {
  const b = document.getElementById(id);
  return !b.hidden && !b.disabled;
};
// The player's row sits beside the host's slot, which covers it for the browser's
// pointer while the embedded player shows: the buttons are pressed as the page's own.
const press = (page, id) => page.evaluate((i) => document.getElementById(i).click(), id);
const accept = async (page, title) => {
  await waitUntil(page, (t) => document.getElementById('app-confirm-modal').open &&
    document.getElementById('app-confirm-title').textContent === t, title, `the confirmation "${title}"`, SLOW);
  await page.click('#app-confirm-accept');
};
const enterPlayer = async (page) => {
  await page.click('.nav-btn[data-page="live-player"]');
};
const leavePlayer = async (page) => {
  await page.click('.nav-btn[data-page="monitor"]');
};

async function signIn(page, services) {
  services.control({ op: 'account', create: { account: 'ann', password: 'secret-1' } });
  await waitUntil(page, () => window.accountAccess && window.accountAccess.isReady(), null, 'the first account reading', SLOW);
  await page.click('#account-open');
  await waitUntil(page, () => !document.getElementById('account-submit').disabled, null, 'the form enabled', SLOW);
  await page.fill('#account-name', 'ann');
  await page.fill('#account-password', 'secret-1');
  await page.click('#account-submit');
  await waitUntil(page, () => document.getElementById('account-sidebar-status').textContent === '已登录', null, 'the sign-in', SLOW);
}

test('live player app: the published component installs, opens embedded and closes; WebView2 is fetched and installed',
  async ({ open, startKova, kova }) => {
    const { app, page, services, refusals } = await openRealAppWithServices(open, startKova, kova);
    try {
      const machine = machineControl(app.url);
      await page.evaluate(watchToastsAndEvents);
      services.control({ op: 'publish', channel: 'component', version: '1.4.0' });
      await signIn(page, services);

      // The entry check offers the published version; accepted, it is downloaded and verified.
      await enterPlayer(page);
      await accept(page, '下载竹影鲸之争');
      await waitUntil(page, shownAndOn, 'live-player-update-install-btn', 'the install button', SLOW);
      assert.equal(await page.textContent('#live-player-update-install-btn'), '安装组件');
      await page.click('#live-player-update-install-btn');
      await waitUntil(page, () => document.getElementById('live-player-update-check-btn').textContent === '检查更新',
        null, 'the installed component', SLOW);
      assert.equal(await status(page), '组件安装完成，可以直接打开。');

      await waitUntil(page, shownAndOn, 'live-player-embed', 'the embedded start', SLOW);
      await press(page, 'live-player-embed');
      await waitUntil(page, () => document.getElementById('live-player-status').textContent === '内嵌运行中',
        null, 'the ready host', SLOW);
      // The host's ready message shows before the start's answer, which frees the page's
      // other buttons: a close sent earlier ends the host inside the start's handshake.
      await waitUntil(page, () => !document.getElementById('live-player-update-check-btn').disabled,
        null, 'the answered start', SLOW);
      await waitUntil(page, shownAndOn, 'live-player-close', 'the close button', SLOW);
      await press(page, 'live-player-close');
      await waitUntil(page, () => document.getElementById('live-player-close').hidden &&
        !document.getElementById('live-player-embed').hidden &&
        document.getElementById('live-player-status').dataset.state === 'ready', null, 'the closed host', SLOW);
      assert.notEqual(await status(page), '内嵌运行中');

      // Without WebView2 the launch is off and the runtime controls are offered.
      await machine({ op: 'webview2', runtime: null });
      await leavePlayer(page);
      await enterPlayer(page);
      await waitUntil(page, shownAndOn, 'live-player-runtime-download', 'the runtime download', SLOW);
      assert.equal(await page.evaluate(() => document.getElementById('live-player-embed').disabled), true);
      // A first answer without the exact region mark stops the download before anything is written.
      services.control({ op: 'fault', path: '/filestreamingservice/*', times: 1, answer: { headers: { 'x-ccc': 'cn' } } });
      await page.click('#live-player-runtime-download');
      await waitUntil(page, (t) => window.__toasts.includes(t), noMark, 'the refused download', TRANSFER);
      // The refreshed status after the task says the same.
      await waitUntil(page, (t) => document.getElementById('live-player-runtime-status').textContent === t, noMark,
        'the refusal in the runtime status', SLOW);
      await waitUntil(page, shownAndOn, 'live-player-runtime-download', 'the download offered again', SLOW);
      await page.click('#live-player-runtime-download');
      await waitUntil(page, shownAndOn, 'live-player-runtime-install', 'the verified installer', TRANSFER);
      await waitUntil(page, () => document.getElementById('live-player-runtime-status').textContent ===
        'WebView2 完整安装包已校验，请点击安装。', null, 'the verified status', SLOW);
      await page.click('#live-player-runtime-install');
      await accept(page, '安装 Microsoft WebView2');
      await waitUntil(page, () => document.getElementById('live-player-runtime-install').hidden &&
        !document.getElementById('live-player-embed').disabled, null, 'the installed runtime', TRANSFER);
      const fetched = services.control({ op: 'log' }).requests
        .filter((r) => r.path.endsWith('/MicrosoftEdgeWebView2RuntimeInstallerX64.exe'));
      assert.deepEqual(fetched.map((r) => r.host), Array(2).fill('msedge.sf.dl.delivery.mp.microsoft.com'),
        'the refused answer and one download, reused by the install');

      // A runtime installed outside the page passes the recheck. The page reads the
      // missing runtime by a status refresh alone: a new entry would also check for
      // updates and read the status again after it, which could find the runtime
      // before the recheck is pressed.
      await machine({ op: 'webview2', runtime: null });
      await page.evaluate(() => window.refreshLivePlayerStatus());
      await waitUntil(page, shownAndOn, 'live-player-runtime-recheck', 'the recheck', SLOW);
      await machine({ op: 'webview2', runtime: '121.0.2277.83' });
      await page.click('#live-player-runtime-recheck');
      await waitUntil(page, () => window.__toasts.includes('已检测到可用 WebView2，可以打开组件。'), null, 'the passed recheck', SLOW);
      assert.equal(await page.evaluate(() => document.getElementById('live-player-embed').disabled), false);
      // Removed, the component is missing whatever the last update check said of it.
      await waitUntil(page, shownAndOn, 'live-player-uninstall-btn', 'the uninstall', SLOW);
      await page.click('#live-player-uninstall-btn');
      await accept(page, '卸载直播组件');
      await waitUntil(page, () => window.__toasts.includes('组件已卸载；用户识别设置已保留。'), null, 'the uninstall', SLOW);
      assert.deepEqual(await page.evaluate(() => [document.getElementById('live-player-status').textContent,
        document.getElementById('live-player-status').dataset.state]), ['未安装组件，请检查下载', 'missing']);
      // The refused download is the one live-player call that failed.
      assert.deepEqual(refusals.filter(([command]) => command.startsWith('live_player')),
        [['live_player_launch', JSON.stringify({ error: noMark })]]);
    } finally {
      await services.stop();
    }
  }, { needsKova: true });
