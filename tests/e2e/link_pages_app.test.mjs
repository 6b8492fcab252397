// The real executable's pages when the desktop ends, or stops answering and comes back,
// while a library game runs: the monitor's session card and counters, the power plan,
// the optimize counts, the baseline's first reading and the live player's check. A page
// without the desktop says its state is unknown, offers nothing that needs it and
// counts nothing; a reading under way when the loss is said is shown as lost; and once
// the desktop answers every page shows what it reads again.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitUntil } from './expect.mjs';
import { machineControl } from './harness.mjs';
import { freezeUntilLinkLost, openAppOnOwnClock } from './real_app.mjs';

const test = globalThis.e2eTest;

const GAME_PATH = 'C:\\Games\\Arena\\Arena.exe';
const placeGame = (root) => {
  mkdirSync(join(root, 'Games', 'Arena'), { recursive: true });
  writeFileSync(join(root, 'Games', 'Arena', 'Arena.exe'), 'MZ');
};

// Each page's facts as the page shows them, read in the page: counts and measured values
// become 'count' / 'ms' (their figures are the machine's), anything else is its text.
// `live` is what a page that reads the desktop shows, `lost` what it shows without it.
const PAGES = [
  {
    page: 'monitor',
    facts: () => {
      const get = (id) => document.getElementById(id).textContent;
      const cards = document.getElementById('runtime-active-session');
      const enabled = (selector) => [...document.querySelectorAll(selector)].filter((b) => !b.disabled).length;
      return {
        library: [get('runtime-library-title'), get('runtime-library-count').replace(/^\d+ 款游戏$/, 'count')],
        runningCards: cards.hidden ? 0 : cards.querySelectorAll('.active-session').length,
        policyEdits: enabled('#page-monitor .game-policy-edit'),
        addGame: !document.getElementById('btn-game-detect').disabled,
        counters: ['mon-current-tuning', 'mon-history-tuning'].map((id) => get(id).replace(/^\d+ (个进程|次)$/, 'count')),
        clearCounter: !document.getElementById('btn-clear-tuning-history').disabled,
      };
    },
    live: { library: ['游戏会话运行中', 'count'], runningCards: 1, policyEdits: 1, addGame: true,
      counters: ['count', 'count'], clearCounter: true },
    lost: { library: ['游戏库状态未知', '游戏数未知'], runningCards: 0, policyEdits: 0, addGame: false,
      counters: ['—', '—'], clearCounter: false },
  },
  {
    page: 'power-plan',
    facts: () => {
      const get = (id) => document.getElementById(id).textContent;
      const areas = ['power-plan-actions', 'power-plan-inventory', 'power-plan-library', 'power-plan-transfer', 'power-plan-community'];
      const controls = areas.flatMap((id) => [...document.getElementById(id).querySelectorAll('button, input, select')]);
      return {
        plan: ['方案未知', '读取中', '读取失败'].includes(get('power-plan-active-name')) ? get('power-plan-active-name') : 'named',
        state: get('power-plan-apply-state'),
        inUse: [...document.querySelectorAll('#power-plan-edit-source option, #power-plan-profile-list .power-profile-badge')]
          .some((node) => node.textContent.includes('当前生效')),
        actions: controls.some((control) => !control.disabled && !control.matches('[data-power-close]')),
      };
    },
    live: { plan: 'named', state: '未修改', inUse: true, actions: true },
    lost: { plan: '方案未知', state: '状态未知', inUse: false, actions: false },
  },
  {
    page: 'optimize',
    facts: () => ({
      counts: ['applied', 'eligible', 'reboot', 'limited']
        .map((name) => document.getElementById(`optimization-${name}-count`).textContent.replace(/^\d+$/, 'count')),
      switches: document.querySelectorAll('#page-optimize [data-opt-toggle]:not([disabled])').length > 0,
    }),
    live: { counts: ['count', 'count', 'count', 'count'], switches: true },
    lost: { counts: ['—', '—', '—', '—'], switches: false },
  },
  {
    page: 'baseline',
    facts: () => {
      const value = (id) => document.getElementById(id).textContent.replace(/^\d+\.\d+ms$/, 'ms');
      return {
        precision: value('timer-current'),
        sleepSample: value('timer-baseline'),
        measure: ['btn-timer-scan', 'btn-dpc-scan'].map((id) => !document.getElementById(id).disabled),
      };
    },
    live: { precision: 'ms', sleepSample: 'ms', measure: [true, true] },
    lost: { precision: '状态未知', sleepSample: '读取中断', measure: [false, false] },
  },
  {
    page: 'live-player',
    facts: () => {
      const status = document.getElementById('live-player-status').textContent;
      return {
        status: status.startsWith('组件状态未知：') ? 'unknown' : status === '正在检查组件状态…' ? status : 'read',
        check: !document.getElementById('live-player-update-check-btn').disabled,
        actions: [...document.querySelectorAll('#page-live-player button')].some((b) => !b.disabled),
      };
    },
    live: { status: 'read', check: true, actions: true },
    lost: { status: 'unknown', check: false, actions: false },
  },
];

// The page's own scripts may not evaluate text, so the facts are read from here until
// they are the expected ones (bounded, as waitUntil is).
const shows = async (page, row, expected, what) => {
  await page.click(`.nav-btn[data-page="${row.page}"]`);
  const wanted = JSON.stringify(expected);
  let seen;
  for (const deadline = Date.now() + 30000; Date.now() < deadline;) {
    seen = JSON.stringify(await page.evaluate(row.facts));
    if (seen === wanted) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`never happened: ${what}: the ${row.page} page shows ${seen}, not ${wanted}`);
};

// The readings the freeze holds up: pages first shown while the desktop is stopped, so
// their first read waits on it when the loss is said.
const HELD_UP = ['baseline', 'live-player'];

// How the desktop goes: `lose` runs once the pages not held up read it; a stopped one
// `comesBack` when it is continued.
const LOSSES = [
  {
    name: 'ended',
    lose: async (app, page) => {
      app.signal('SIGKILL');
      await app.exited;
      await waitUntil(page, () => !document.getElementById('kova-link-state').hidden, null, 'the loss said', 30000);
    },
    comesBack: false,
  },
  {
    name: 'frozen',
    lose: async (app, page) => {
      app.signal('SIGSTOP');
      for (const name of HELD_UP) await page.click(`.nav-btn[data-page="${name}"]`);
      await freezeUntilLinkLost(app, page);
    },
    comesBack: true,
  },
];

for (const loss of LOSSES) {
  test(`link: with the desktop ${loss.name}, each page says its state is unknown, holds its actions and counts nothing${loss.comesBack ? '; back, each reads again' : ''}`, async ({ open, startKova }) => {
    const { app, page } = await openAppOnOwnClock(open, (options) => startKova({ ...options, prepare: placeGame }));
    await machineControl(app.url)({ op: 'start', process: { exe_name: 'Arena.exe', image_path: GAME_PATH,
      threads: [{ workload: { load: 60 } }] } });
    await page.evaluate((path) => window.invoke('game_add', { req: { name: 'Arena', exe_path: path } }), GAME_PATH);
    await page.evaluate(() => window.loadGameLibrary());
    for (const row of PAGES.filter((r) => !HELD_UP.includes(r.page))) await shows(page, row, row.live, 'before the loss');

    try {
      await loss.lose(app, page);
      for (const row of PAGES) await shows(page, row, row.lost, `the desktop ${loss.name}`);
    } finally {
      if (loss.comesBack) app.signal('SIGCONT');
    }
    if (!loss.comesBack) return;
    await waitUntil(page, () => document.getElementById('kova-link-state').hidden, null, 'the desktop answers again', 30000);
    for (const row of PAGES) await shows(page, row, row.live, 'the desktop back');
  }, { needsKova: true });
}
