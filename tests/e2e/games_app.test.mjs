// The game library on the real executable: a game started on the simulated machine is
// found by the scan, added, given a policy that writes its fullscreen flag, and removed
// once it has ended, with the flag taken back.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runChild } from './child_run.mjs';
import { waitUntil } from './expect.mjs';
import { machineControl, repoRoot } from './harness.mjs';
import { recordToasts } from './monitor_fixture.mjs';

const test = globalThis.e2eTest;

const GAME_PATH = 'C:\\Games\\Arena\\Arena.exe';
const LAYERS_KEY = 'Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers';

// The compatibility layer the machine holds for the game, read as an outside tool would.
function fullscreenLayer(root) {
  const machine = JSON.parse(runChild('python3', [join(repoRoot, 'scripts', 'sim-export'), root]));
  const key = machine.registry.find((k) => k.root === 'HKEY_CURRENT_USER' && k.path.toLowerCase() === LAYERS_KEY.toLowerCase());
  const value = key?.values?.find((v) => v.name.toLowerCase() === GAME_PATH.toLowerCase());
  return value ? value.data : null;
}

test('games: a running game is found, added, given a fullscreen flag and removed with it', async ({ open, startKova }) => {
  const app = await startKova();
  const machine = machineControl(app.url);
  mkdirSync(join(app.root, 'Games', 'Arena'), { recursive: true });
  writeFileSync(join(app.root, 'Games', 'Arena', 'Arena.exe'), 'MZ');
  const game = await machine({ op: 'start', process: { exe_name: 'Arena.exe', image_path: GAME_PATH,
    threads: [{ workload: { load: 60 } }] } });

  const session = await open.app(app.url, { beforeGoto: (page) => page.addInitScript(recordToasts) });
  // Commands whose owners are not built yet answer 400 while the page starts.
  session.allowed = ['the server responded with a status of 400 (Bad Request)'];
  const { page } = session;
  await waitUntil(page, () => typeof window.openGamePolicy === 'function', null, 'the monitor page');

  await page.click('#btn-game-detect');
  await page.fill('#game-process-search', 'arena');
  await page.click('[data-process-mode="all"]');
  await waitUntil(page, () => [...document.querySelectorAll('#game-process-picker .game-process-row')]
    .some((r) => r.querySelector('.process-name').textContent.includes('Arena')), null, 'the game in the scan');
  await page.click('#game-process-picker .game-process-row input');
  assert.equal(await page.textContent('#game-process-selection-path'), GAME_PATH);
  await page.click('#btn-game-process-confirm');

  // The new game's policy opens; the fullscreen flag is ticked and saved.
  await page.waitForSelector('#game-policy-modal[open]');
  await waitUntil(page, () => !document.getElementById('btn-policy-save').disabled, null, 'the loaded policy');
  assert.equal(fullscreenLayer(app.root), null);
  await page.locator('label:has(#policy-disable-fullscreen)').scrollIntoViewIfNeeded();
  await page.click('label:has(#policy-disable-fullscreen)');
  assert.equal(await page.isChecked('#policy-disable-fullscreen'), true);
  await page.click('#btn-policy-save');
  await waitUntil(page, () => !document.getElementById('game-policy-modal').open, null, 'the saved policy');
  assert.deepEqual((await page.evaluate(() => window.__toasts)).at(-1),
    ['success', '已保存 Arena 的游戏策略；核心隔离总开关已同步保存并对所有已启用游戏生效']);
  assert.match(fullscreenLayer(app.root) ?? '', /DISABLEDXMAXIMIZEDWINDOWEDMODE/i);

  // While the game runs it is a running session; once it ends it is an idle entry.
  await waitUntil(page, () => document.querySelector('#runtime-active-session .active-session') !== null, null, 'the running card');
  await machine({ op: 'exit', pid: game.pid });
  await page.evaluate(() => window.loadGameLibrary?.());
  await waitUntil(page, () => document.querySelector('#game-library-list .game .game-remove')?.offsetParent != null,
    null, 'the idle entry', 15000);

  await page.click('#game-library-list .game .game-remove');
  await page.click('#app-confirm-accept');
  await waitUntil(page, () => document.querySelector('#game-library-list .library-empty') !== null, null, 'the empty library');
  assert.equal(fullscreenLayer(app.root), null, 'the flag goes with the game');
}, { needsKova: true });
