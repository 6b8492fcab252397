// The monitor page on the real executable, with a library game running on the simulated
// machine. The page shows what the desktop's resident monitor answers and nothing it
// makes up: the desktop starts no governor yet, so the monitor answers that it is not
// monitoring, and the page says so beside the library's running game.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitUntil } from './expect.mjs';
import { machineControl } from './harness.mjs';
import { recordToasts } from './monitor_fixture.mjs';

const test = globalThis.e2eTest;

const GAME_PATH = 'C:\\Games\\Arena\\Arena.exe';

const views = (page) => page.evaluate(() => {
  const t = (id) => document.getElementById(id)?.textContent;
  return {
    sidebar: t('resident-status'), state: t('runtime-session-state'), detail: t('runtime-session-detail'),
    monitor: t('runtime-monitor-state'), title: t('runtime-policy-title'), badge: t('runtime-session-badge'),
    background: t('runtime-background-state'),
  };
});

test('monitor: the real resident status beside a running library game', async ({ open, startKova, out }) => {
  const app = await startKova();
  const machine = machineControl(app.url);
  mkdirSync(join(app.root, 'Games', 'Arena'), { recursive: true });
  writeFileSync(join(app.root, 'Games', 'Arena', 'Arena.exe'), 'MZ');
  await machine({ op: 'start', process: { exe_name: 'Arena.exe', image_path: GAME_PATH,
    threads: [{ workload: { load: 60 } }] } });

  const session = await open.app(app.url, { beforeGoto: (page) => page.addInitScript(recordToasts) });
  // Commands whose owners are not built yet answer 400 while the page starts.
  session.allowed = ['the server responded with a status of 400 (Bad Request)'];
  const { page } = session;
  await waitUntil(page, () => typeof window.loadGameLibrary === 'function' && window.lastResidentStatus !== null,
    null, 'the first resident status', 15000);
  await page.evaluate((path) => window.invoke('game_add', { req: { name: 'Arena', exe_path: path } }), GAME_PATH);
  await page.evaluate(() => window.loadGameLibrary());
  await waitUntil(page, () => document.querySelector('#runtime-active-session .active-session') !== null, null,
    'the running card', 15000);

  // The page keeps the back end's own answer and reads it as a status that is not monitoring.
  const answer = await page.evaluate(() => window.invoke('resident_status'));
  assert.equal(answer.monitoring, false);
  assert.deepEqual(answer.running_games, []);
  assert.deepEqual(await page.evaluate(() => window.lastResidentStatus), answer);
  assert.deepEqual(await page.evaluate(() => window.getCurrentRunningGames()), []);
  assert.deepEqual(await views(page), { sidebar: '启动中', state: '等待监测状态', detail: '尚未取得常驻监测回读',
    monitor: '启动中', title: '等待会话策略', badge: '等待游戏', background: '等待游戏' });
  assert.equal(await page.getAttribute('#runtime-session-state', 'data-tone'), 'muted');
  // The monitor's reading leaves the library's own running state alone, and asks nothing.
  assert.equal(await page.evaluate(() => window.gameLibraryCache.find((g) => g.name === 'Arena')?.is_running), true);
  assert.equal(await page.isVisible('#app-confirm-modal'), false);
  assert.deepEqual(await page.evaluate(() => window.__toasts), []);
  await page.screenshot({ path: join(out, 'monitor-1440x900.png') });
}, { needsKova: true });
