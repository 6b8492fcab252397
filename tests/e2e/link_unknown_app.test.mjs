// The real executable's pages in a tab the desktop does not let in (opened without
// the token) on a machine whose library holds a game: what the tab cannot read is
// said to be unknown, never shown as read, as being read, or as nothing there (a
// count it could not read is no count of nought).
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitUntil, text } from './expect.mjs';

const test = globalThis.e2eTest;

const shows = (page, expected, what) => waitUntil(page, (e) => Object.entries(e)
  .every(([id, value]) => document.getElementById(id).textContent === value), expected, what, 20000)
  .catch(async (error) => {
    const seen = await page.evaluate((ids) => ids.map((id) => document.getElementById(id).textContent), Object.keys(expected));
    throw new Error(`${error.message}; the page shows ${JSON.stringify(seen)}`);
  });

test('link: a tab without access says the library, the running games, the counts, the readings and the power plan are unknown', async ({ open, startKova }) => {
  const app = await startKova({ prepare: (root) => {
    mkdirSync(join(root, 'Games', 'Arena'), { recursive: true });
    writeFileSync(join(root, 'Games', 'Arena', 'Arena.exe'), 'MZ');
  } });
  const own = await open.app(app.url);
  own.allowed = ['the server responded with a status of 400 (Bad Request)'];
  await own.page.evaluate(() => window.invoke('game_add', { req: { name: 'Arena', exe_path: 'C:\\Games\\Arena\\Arena.exe' } }));
  await own.page.evaluate(() => window.loadGameLibrary());
  assert.equal(await text(own.page, '#runtime-library-count'), '1 款游戏');
  await own.close();

  const session = await open.app(`${new URL(app.url).origin}/`);
  session.allowed = ['the server responded with a status of 403 (Forbidden)'];
  const { page } = session;
  const pages = [
    ['monitor', { 'runtime-library-title': '游戏库状态未知', 'runtime-library-count': '游戏数未知',
      'mon-current-tuning': '—', 'mon-history-tuning': '—' }],
    ['optimize', { 'optimization-applied-count': '—', 'optimization-eligible-count': '—', 'optimization-reboot-count': '—',
      'optimization-limited-count': '—' }],
    ['baseline', { 'baseline-game-state': '游戏会话状态未知', 'timer-current': '状态未知', 'timer-baseline': '读取中断' }],
    ['power-plan', { 'power-plan-active-name': '方案未知', 'power-plan-apply-state': '状态未知' }],
    ['live-player', { 'live-player-status': '组件状态未知：此页面没有 Kova 的访问凭据：请从托盘或重新启动 Kova 打开' }],
  ];
  for (const [name, expected] of pages) {
    await page.click(`.nav-btn[data-page="${name}"]`);
    await shows(page, expected, `the ${name} page says what it could not read is unknown`);
  }
}, { needsKova: true });
