// Answers of the power_plan command shaped as the back end gives them, an account
// stand-in whose login generation a test can move, and helpers that open the power
// plan page in the fake shell.
import { waitUntil } from './expect.mjs';

export const ACTIVE = '11111111-aaaa-4bbb-8ccc-000000000001';
export const OTHER = '22222222-aaaa-4bbb-8ccc-000000000002';
export const PROCESSOR = '54533251-82be-4824-96c1-47b60b740d00';
export const DISK = '0012ee47-9041-4b5d-9b77-535fba8b1442';
export const NO_SUBGROUP = '00000000-0000-0000-0000-000000000000';

export const setting = (guid, over = {}) => ({
  subgroup_guid: PROCESSOR, subgroup_name: '处理器电源管理', guid, key: null, name: `设置 ${guid}`, description: '',
  ac: 1, dc: 1, possible_values: [], options: [], blocked_values: [], units: '', editable: false, attributes: 0, ...over,
});

// Four settings of three groups: a hidden range setting, a discrete one without
// system option names, a read-only one without a subgroup, and a named-option one.
export const settings = () => [
  setting('0cc5b647-c1df-4637-891a-dec35c318583', { key: 'core_parking_min_cores', name: '处理器性能核心放置最小核心数',
    description: '可保持未停放的最少核心百分比', ac: 100, dc: 10, minimum: 0, maximum: 100, increment: 1, units: '%',
    editable: true, attributes: 1 }),
  setting('be337238-0d82-4146-a960-4f3749d470c7', { key: 'boost_mode', name: '处理器性能提升模式', ac: 2, dc: 1,
    possible_values: [0, 1, 2, 3, 4, 5, 6], blocked_values: [5], editable: true, attributes: 0 }),
  setting('29f6c1db-86da-48c5-9fdb-f2b67b1f44da', { subgroup_guid: NO_SUBGROUP, subgroup_name: '', name: '待机超时',
    ac: undefined, dc: 600, units: '秒', manual_reason: '系统管理的设置', attributes: undefined }),
  setting('6738e2c4-e8a5-4a42-b16a-e040e769756e', { subgroup_guid: DISK, subgroup_name: '硬盘', key: 'disk_idle',
    name: '硬盘空闲关闭', ac: 1, dc: 0, possible_values: [0, 1], options: [{ index: 0, name: '关闭' }, { index: 1, name: '开启' }],
    editable: true, attributes: 0 }),
];

export const inventory = (list = settings(), over = {}) => ({ scheme_guid: ACTIVE, settings: list, errors: [], ...over });

export const plan = (over = {}) => ({ id: 'p-custom', guid: ACTIVE, name: '游戏方案', kind: 'custom', active: true, ...over });

export const statusView = (over = {}) => ({
  phase: 'idle', progress_percent: 0, progress_detail: '', message: '空闲', active_guid: ACTIVE, active_name: '游戏方案',
  profiles: { revision: 7, profiles: [plan(), plan({ id: 'p-original', guid: OTHER, name: '平衡', kind: 'original', active: false })],
    recovery_required: false },
  ...over,
});

export const settingsAnswer = (inv = inventory(), over = {}) => ({ ...statusView(), inventory: inv, ...over });

// The account module's face with a login generation the test moves through
// window.__account.next(); it replaces the frame's stand-in (loaded before it).
export const accountStandIn = () => {
  // The page's power_plan requests without the library's listings.
  window.__powerRequests = () => window.__fakeShell.callsOf('power_plan').map((c) => c.args.request)
    .filter((r) => !(r.action === 'manage_profiles' && r.profile && r.profile.operation === 'list'));
  let generation = 1;
  window.__account = { next: () => { generation += 1; window.dispatchEvent(new Event('account-status-changed')); } };
  window.accountAccess = Object.freeze({
    getStatus: () => null, isReady: () => true, whenReady: () => Promise.resolve(),
    getSessionGeneration: () => generation, open: () => {}, refresh: () => Promise.resolve(null),
  });
};

export const frameAnswers = {
  startup_recovery_status: { value: 1 },
  resident_status: { value: { monitoring: true } },
  hardware_tuning_recovery_status: { value: { pl1_recorded: false, pl2_recorded: false, startup_status: 1 } },
};

// Routes power_plan by its action: `routes` maps an action to a spec.
export const powerRoutes = (routes) => ({ route: 'request.action', routes });

// The library's first listing stays unanswered unless a test routes manage_profiles,
// so the page's own reads are the only traffic a test counts.
export const defaultRoutes = () => ({
  status: { value: statusView() },
  inspect_settings: { value: settingsAnswer() },
  manage_profiles: { pending: true },
});

// Routes manage_profiles by its operation; the listing stays unanswered unless given.
export const profileRoutes = (routes) => ({ route: 'request.profile.operation', routes: { list: { pending: true }, ...routes } });



export async function openPower(open, { routes = {}, clock = false, viewport, show = true, dialogs } = {}) {
  const session = await open.fake({
    script: { answers: { ...frameAnswers, power_plan: powerRoutes({ ...defaultRoutes(), ...routes }) }, dialogs },
    clock, viewport, beforeScripts: accountStandIn,
  });
  if (show) await session.page.evaluate(() => window.loadPage('power-plan'));
  return session;
}

// The requests sent so far, as their `request` objects; `all` keeps the library's listings.
export const requests = (page, { all = false } = {}) => page.evaluate((every) => (every
  ? window.__fakeShell.callsOf('power_plan').map((c) => c.args.request) : window.__powerRequests()), all);
export const actions = async (page) => (await requests(page)).map((r) => r.action);

export const waitForRequests = (page, count, what) => waitUntil(page,
  (n) => window.__powerRequests().length >= n, count, what || `${count} power_plan requests`);

// The page after its first reads: settings rendered, the status shown.
export const settled = (page) => waitUntil(page, () => document.getElementById('power-plan-apply-state').textContent !== '读取中'
  && !document.getElementById('power-plan-inventory-status').textContent.startsWith('正在读取'), null, 'the power page settles');

export const rowByName = (name) => `.power-setting-row[title="${name}"]`;

// The list as shown: group rows and setting rows with their cells, in order.
export const shownList = (page) => page.$$eval('#power-plan-setting-list .power-setting-rows > *:not([hidden])', (nodes) =>
  nodes.filter((n) => !n.classList.contains('power-setting-head') && !n.classList.contains('power-setting-empty'))
    .map((n) => (n.classList.contains('power-setting-group-row') ? `# ${n.textContent}`
      : [...n.children].map((c) => c.textContent).join(' | '))));

export const textOf = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
