// The monitor page on the real executable, with a library game running on the simulated
// machine. The desktop's governor picks the game up and the page shows the session the
// resident monitor answers: the footer, the game's policy rows and the session log.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitUntil } from './expect.mjs';
import { machineControl } from './harness.mjs';
import { logRows, policyGroups, recordToasts } from './monitor_fixture.mjs';

const test = globalThis.e2eTest;

const GAME_PATH = 'C:\\Games\\Arena\\Arena.exe';

const POLICY_LABELS = ['CPU 核心规划', '核心隔离', 'CPU 调度优先级（进程）', 'I/O 优先级', 'GPU 调度优先级', '线程优先级',
  '线程并行度', '游戏内存优先级', '后台核心隔离', '动态竞争调优'];

test('monitor: the real governor\'s session for a running library game', async ({ open, startKova, out }) => {
  const app = await startKova();
  const machine = machineControl(app.url);
  mkdirSync(join(app.root, 'Games', 'Arena'), { recursive: true });
  writeFileSync(join(app.root, 'Games', 'Arena', 'Arena.exe'), 'MZ');
  const started = await machine({ op: 'start', process: { exe_name: 'Arena.exe', image_path: GAME_PATH,
    threads: [{ workload: { load: 60 } }] } });

  const session = await open.app(app.url, { beforeGoto: (page) => page.addInitScript(recordToasts) });
  // Commands whose owners are not built yet answer 400 while the page starts.
  session.allowed = ['the server responded with a status of 400 (Bad Request)'];
  const { page } = session;
  await waitUntil(page, () => typeof window.loadGameLibrary === 'function' && window.lastResidentStatus !== null,
    null, 'the first resident status', 15000);
  await page.evaluate((path) => window.invoke('game_add', { req: { name: 'Arena', exe_path: path } }), GAME_PATH);
  await page.evaluate(() => window.loadGameLibrary());
  await waitUntil(page, () => document.getElementById('runtime-session-state')?.textContent === '游戏会话运行中',
    null, 'the governor\'s game session', 30000);

  // The page shows the governor's own game: one group, the game's ten rows in order.
  const status = await page.evaluate(() => window.lastResidentStatus);
  assert.equal(status.monitoring, true);
  assert.deepEqual(status.running_games.map((g) => [g.name, g.pid]), [['Arena', started.pid]]);
  const groups = await policyGroups(page);
  assert.deepEqual(groups.map((g) => [g.name, g.rows.map(([label]) => label)]), [['Arena', POLICY_LABELS]]);
  for (const [label, value, state] of groups[0].rows) {
    assert.ok(value.length > 0 && ['success', 'limited', 'neutral'].includes(state), `${label}: ${value} ${state}`);
  }
  // The back end's own priority words reach the row in Chinese, target and read-back alike.
  assert.deepEqual(groups[0].rows[2], ['CPU 调度优先级（进程）', '高 · 已应用', 'success', '当前回读：高']);
  assert.equal(await page.getAttribute('#runtime-session-state', 'data-tone'), 'success');
  assert.equal(await page.evaluate(() => window.gameLibraryCache.find((g) => g.name === 'Arena')?.is_running), true);
  const log = await page.$$eval('#runtime-session-log li', (rows) => rows.map((r) => r.textContent));
  assert.ok(log.some((row) => row.endsWith('健康回读每 30 秒执行一次。')), log.join('\n'));
  // Nothing on the machine calls for a question or a warning.
  assert.equal(await page.isVisible('#app-confirm-modal'), false);
  assert.deepEqual(await page.evaluate(() => window.__toasts), []);
  await page.screenshot({ path: join(out, 'monitor-1440x900.png') });

  // Process snapshots that fail: the ticks change nothing, the footer and the log say the
  // last scan failed and that the policies in force stay, and a scan that works clears it.
  await machine({ op: 'fault', spec: Array(6).fill('CreateToolhelp32Snapshot=8').join(',') });
  await waitUntil(page, () => document.getElementById('runtime-session-state').textContent === '上次进程扫描失败 · 保持现有策略',
    null, 'the failed scan is said', 30000);
  const failed = await page.evaluate(() => ({
    error: window.lastResidentStatus.scan_error,
    tone: document.getElementById('runtime-session-state').dataset.tone,
    detail: document.getElementById('runtime-session-detail').textContent,
  }));
  assert.match(failed.error, /^读取进程快照失败，本轮未作任何更改: /);
  assert.deepEqual(failed, { error: failed.error, tone: 'error', detail: failed.error });
  assert.deepEqual((await logRows(page))[0], ['扫描', 'amber', failed.error]);
  await page.screenshot({ path: join(out, 'monitor-scan-failed-1440x900.png') });
  const kept = await policyGroups(page);
  assert.deepEqual([kept.map((g) => g.name), kept[0].rows[2]], [['Arena'], groups[0].rows[2]]);
  await waitUntil(page, () => document.getElementById('runtime-session-state').textContent === '游戏会话运行中'
    && !window.lastResidentStatus.scan_error, null, 'a scan that works clears it', 30000);
  assert.equal(await page.getAttribute('#runtime-session-state', 'data-tone'), 'success');
  assert.match(await page.textContent('#runtime-session-detail'), /^发现周期 \d+ 秒$/);
  assert.ok((await logRows(page)).every(([time]) => time !== '扫描'));
}, { needsKova: true });
