// The real executable's pages and dialogs when the desktop ends, or stops answering and
// comes back, while a library game runs: the monitor's session card and counters, the
// power plan, the optimize counts, the baseline's first reading, the review page, the
// live player's check, and every dialog. A page without the desktop says its state is
// unknown, offers nothing that needs it, counts nothing and refuses a press at once; a
// reading under way when the loss is said is shown as lost; and once the desktop
// answers every page and dialog shows what it reads again.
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

const UNREACHABLE = '无法连接 Kova 桌面程序：它已退出或没有响应';
// A press answers its refusal (or 'resolved'); one still waiting after a second is 'pending'.
const refusedAtOnce = (page, row) => Promise.race([page.evaluate(row.press),
  new Promise((done) => setTimeout(() => done('pending'), 1000))]);

// Each page's facts as the page shows them, read in the page: counts and measured values
// become 'count' / 'ms' (their figures are the machine's), anything else is its text.
// `live` is what a page that reads the desktop shows, `lost` what it shows without it;
// `press` is a call of the page's, refused at once without the desktop.
const PAGES = [
  {
    page: 'monitor',
    press: () => window.invoke('game_list_processes').then(() => 'resolved', String),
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
    press: () => window.invoke('power_plan', { request: { action: 'status' } }).then(() => 'resolved', String),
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
    press: () => window.invoke('tweak_list').then(() => 'resolved', String),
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
    press: () => window.invoke('dpc_isr_status').then(() => 'resolved', String),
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
    page: 'review',
    press: () => window.invoke('presentmon_conformance_status').then(() => 'resolved', String),
    facts: () => {
      const values = [...document.querySelectorAll('#page-review [data-link-value]')].map((v) => v.textContent.trim());
      return {
        component: ['尚未检测', '未知', '—'].includes(document.getElementById('review-component-state').textContent)
          ? document.getElementById('review-component-state').textContent : 'read',
        unknown: values.every((v) => v === '未知' || v === '—'),
        actions: [...document.querySelectorAll('#page-review button')].some((b) => !b.disabled && b.getClientRects().length > 0),
      };
    },
    live: { component: 'read', unknown: false, actions: true },
    lost: { component: '未知', unknown: true, actions: false },
  },
  {
    page: 'live-player',
    press: () => window.invoke('live_player_check_installation', {}).then(() => 'resolved', String),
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
      for (const row of PAGES) {
        await shows(page, row, row.lost, `the desktop ${loss.name}`);
        assert.equal(await refusedAtOnce(page, row), UNREACHABLE, `a press on the ${row.page} page`);
      }
    } finally {
      if (loss.comesBack) app.signal('SIGCONT');
    }
    if (!loss.comesBack) return;
    await waitUntil(page, () => document.getElementById('kova-link-state').hidden, null, 'the desktop answers again', 30000);
    for (const row of PAGES) await shows(page, row, row.live, 'the desktop back');
  }, { needsKova: true });
}

// Every dialog follows the desktop by the same rule as the pages: lost, it says the
// link's state inside it (the page's banner is behind its backdrop), offers only what
// never asks the desktop (`stays`: its close and cancel, its filters), shows every
// value it read as unknown and "—" for one it never read, and refuses a press at once;
// back, it reads again. `open` runs in the page; `action` is a control it offers while
// the desktop answers; `press` is a call its action makes.
const DIALOGS = [
  {
    id: 'game-policy-modal', page: 'monitor',
    open: () => window.openGamePolicy(window.gameLibraryCache[0]),
    ready: () => window.GamePolicy.loaded(),
    action: '#btn-policy-save', stays: ['关闭策略编辑', '取消', 'CPU 核心规划', '核心隔离'],
    press: () => window.invoke('core_isolation_global_get').then(() => 'resolved', String),
  },
  {
    id: 'game-add-dialog', page: 'monitor',
    open: () => document.getElementById('btn-game-detect').click(), opener: '#btn-game-detect',
    ready: () => document.querySelector('#game-process-picker input:not([disabled])') !== null,
    action: '#game-process-picker input', stays: ['关闭添加游戏', '搜索游戏或进程', '游戏优先', '全部进程', '取消'],
    press: () => window.invoke('game_list_processes').then(() => 'resolved', String),
  },
  {
    id: 'memory-optimizer-modal', page: 'monitor',
    open: () => document.getElementById('btn-memory-details').click(),
    ready: () => /\d/.test(document.getElementById('memory-detail-available').textContent),
    action: '#btn-memory-save', stays: ['关闭内存优化详情', '关闭'],
    press: () => window.invoke('memory_optimizer_status').then(() => 'resolved', String),
  },
  {
    id: 'shadow-export-dialog', page: 'monitor',
    open: () => document.getElementById('btn-export-shadow-settings').click(),
    ready: () => true,
    action: '#shadow-export-choose', stays: ['关闭导出设置', 'shadow-export-path', '下次导出时重新选择', '完成'],
    press: () => window.__KOVA_SHELL__.dialog.open({ directory: true }).then(() => 'resolved', String),
  },
  {
    id: 'account-dialog', page: 'monitor',
    open: () => window.accountAccess.open(),
    ready: () => !document.getElementById('account-dialog-status').textContent.startsWith('正在读取'),
    action: null, stays: ['关闭账号窗口', '创建 Kova 账号 ↗'],
    press: () => window.invoke('account', { request: { action: 'status' } }).then(() => 'resolved', String),
  },
  {
    id: 'app-update-dialog', page: 'monitor',
    open: () => document.getElementById('app-update-open').click(),
    ready: () => document.getElementById('app-update-version').textContent !== '',
    action: '#app-update-check', stays: ['关闭'],
    press: () => window.invoke('app_update', { request: { action: 'check' } }).then(() => 'resolved', String),
  },
  {
    id: 'power-plan-info-dialog', page: 'power-plan',
    open: () => document.getElementById('btn-power-plan-info').click(),
    ready: () => document.querySelector('#power-plan-info-body dd') !== null
      && document.querySelector('#power-plan-info-body dd').textContent !== '未读取',
    action: null, stays: ['关闭方案详情', '关闭'],
    press: () => window.invoke('power_plan', { request: { action: 'status' } }).then(() => 'resolved', String),
  },
];

// What a dialog shows of the link, its controls and its values.
const dialogFacts = ([id, action]) => {
  const dialog = document.getElementById(id);
  const name = (c) => c.getAttribute('aria-label') || c.textContent.trim() || c.id;
  const offered = [...dialog.querySelectorAll('button, input, select, textarea')]
    .filter((c) => !c.disabled && c.getClientRects().length > 0 && !c.closest('[hidden]')).map(name);
  const values = [...dialog.querySelectorAll('[data-link-value]')].map((v) => v.textContent.trim());
  return { open: dialog.open, notice: dialog.querySelector('[data-link-notice]')?.textContent ?? null, offered, values,
    action: action === null || [...dialog.querySelectorAll(action)].some((c) => !c.disabled) };
};

const dialogShows = async (page, row, wanted, what) => {
  let seen;
  for (const deadline = Date.now() + 30000; Date.now() < deadline;) {
    seen = await page.evaluate(dialogFacts, [row.id, row.action]);
    if (wanted(seen)) return seen;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`never happened: ${what}: the ${row.id} dialog shows ${JSON.stringify(seen)}`);
};
const live = (facts) => facts.open && facts.notice === null && facts.action
  && (facts.values.length === 0 || !facts.values.every((v) => v === '未知' || v === '—'));
const lost = (row) => (facts) => facts.open && facts.notice === UNREACHABLE
  && facts.offered.every((name) => row.stays.includes(name)) && facts.offered.length > 0
  && facts.values.every((v) => v === '未知' || v === '—');

const openDialog = async (page, row) => {
  await page.click(`.nav-btn[data-page="${row.page}"]`);
  await page.evaluate(row.open);
  await waitUntil(page, (id) => document.getElementById(id).open, row.id, `the ${row.id} dialog opens`, 20000);
};
const closeDialog = (page, row) => page.evaluate((id) => document.getElementById(id).close(), row.id);
const readyShown = async (page, row, what) => {
  await waitUntil(page, row.ready, null, what, 30000);
  await dialogShows(page, row, live, what);
};

test('link: with the desktop frozen, each dialog says so inside it, holds what needs the desktop, shows its readings unknown and refuses a press; back, it reads again', async ({ open, startKova }) => {
  const { app, page } = await openAppOnOwnClock(open, (options) => startKova({ ...options, prepare: placeGame }));
  await machineControl(app.url)({ op: 'start', process: { exe_name: 'Arena.exe', image_path: GAME_PATH,
    threads: [{ workload: { load: 60 } }] } });
  await page.evaluate((path) => window.invoke('game_add', { req: { name: 'Arena', exe_path: path } }), GAME_PATH);
  await page.evaluate(() => window.loadGameLibrary());
  for (const row of DIALOGS) {
    await openDialog(page, row);
    await readyShown(page, row, `the ${row.id} dialog reads`);
    try {
      await freezeUntilLinkLost(app, page);
      await dialogShows(page, row, lost(row), `the ${row.id} dialog without the desktop`);
      assert.equal(await refusedAtOnce(page, row), UNREACHABLE, `a press in the ${row.id} dialog`);
    } finally {
      app.signal('SIGCONT');
    }
    await waitUntil(page, () => document.getElementById('kova-link-state').hidden, null, 'the desktop answers again', 30000);
    await readyShown(page, row, `the ${row.id} dialog reads again`);
    await closeDialog(page, row);
  }
}, { needsKova: true });

test('link: with the desktop ended, a dialog open then and each dialog opened after says so, holds what needs the desktop and shows nothing it read as present', async ({ open, startKova }) => {
  const { app, page } = await openAppOnOwnClock(open, (options) => startKova({ ...options, prepare: placeGame }));
  await page.evaluate((path) => window.invoke('game_add', { req: { name: 'Arena', exe_path: path } }), GAME_PATH);
  await page.evaluate(() => window.loadGameLibrary());
  const [first, ...later] = DIALOGS;
  await openDialog(page, first);
  await readyShown(page, first, `the ${first.id} dialog reads`);
  app.signal('SIGKILL');
  await app.exited;
  await dialogShows(page, first, lost(first), `the ${first.id} dialog without the desktop`);
  assert.equal(await refusedAtOnce(page, first), UNREACHABLE);
  await closeDialog(page, first);
  for (const row of later) {
    // A dialog whose opening asks the desktop is not offered at all.
    if (row.opener) {
      assert.equal(await page.isDisabled(row.opener), true, `the opener of ${row.id}`);
      continue;
    }
    await openDialog(page, row);
    await dialogShows(page, row, lost(row), `the ${row.id} dialog opened without the desktop`);
    assert.equal(await refusedAtOnce(page, row), UNREACHABLE, `a press in the ${row.id} dialog`);
    await closeDialog(page, row);
  }
}, { needsKova: true });
