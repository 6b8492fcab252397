// The frame in the scripted fake shell: navigation, its stored order and drag
// reordering, toasts, the confirmation and detail dialogs, window controls, the
// start-up recovery line and the resident status subscription.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { waitUntil, text, navOrder, activePage } from './expect.mjs';

const test = globalThis.e2eTest;
const DEFAULT_ORDER = ['monitor', 'optimize', 'baseline', 'review', 'power-plan', 'live-player'];
const ready = {
  startup_recovery_status: { value: 1 },
  resident_status: { value: { monitoring: true } },
  hardware_tuning_recovery_status: { value: { pl1_recorded: false, pl2_recorded: false, startup_status: 1 } },
};

test('navigation switches the section, the current button and raises runtime-page-changed', async ({ open }) => {
  const { page } = await open.fake({ script: { answers: ready } });
  await waitUntil(page, () => document.querySelector('.nav-btn.active')?.getAttribute('aria-current') === 'page',
    null, 'the first navigation');
  assert.deepEqual(await activePage(page), { sections: ['page-monitor'], current: ['monitor'] });
  await page.evaluate(() => {
    window.__changes = 0;
    window.addEventListener('runtime-page-changed', () => window.__changes++);
  });
  for (const name of ['optimize', 'power-plan', 'live-player', 'monitor']) {
    await page.click(`.nav-btn[data-page="${name}"]`);
    await waitUntil(page, (n) => document.getElementById('page-' + n).classList.contains('active'), name,
      `page ${name} shown`);
    assert.deepEqual(await activePage(page), { sections: [`page-${name}`], current: [name] });
  }
  assert.equal(await page.evaluate(() => window.__changes), 4);
  // Old and hidden pages open the monitor page.
  for (const name of ['tuning', 'audio-positioning', 'no-such-page']) {
    await page.evaluate((n) => window.loadPage('optimize').then(() => window.loadPage(n)), name);
    assert.deepEqual(await activePage(page), { sections: ['page-monitor'], current: ['monitor'] }, name);
  }
  assert.equal(await page.isVisible('#page-tuning'), false);
  assert.equal(await page.isVisible('.nav-btn[data-page="audio-positioning"]'), false);
});

test('each page opens at its top the first time, and where the user left it afterwards', async ({ open }) => {
  const { page } = await open.fake({ script: { answers: ready }, viewport: { width: 1280, height: 480 } });
  const go = async (name) => {
    await page.click(`.nav-btn[data-page="${name}"]`);
    await waitUntil(page, (n) => document.getElementById('page-' + n).classList.contains('active'), name, `page ${name}`);
  };
  const scrollTo = (top) => page.evaluate((t) => {
    const pane = document.getElementById('content');
    pane.scrollTop = t;
    return pane.scrollTop;
  }, top);
  const offset = () => page.evaluate(() => document.getElementById('content').scrollTop);
  await go('optimize');
  const left = await scrollTo(210);
  assert.ok(left > 0, 'the optimize page scrolls in a 480 px window');
  for (const name of ['baseline', 'monitor', 'power-plan']) {
    await go(name);
    assert.equal(await offset(), 0, `${name} opens at its top`);
  }
  const powerLeft = await scrollTo(90);
  await go('optimize');
  assert.equal(await offset(), left, 'optimize opens where it was left');
  await go('power-plan');
  assert.equal(await offset(), powerLeft);
});

test('optimize is never entered twice in a row; other pages run their entry again', async ({ open }) => {
  const { page } = await open.fake({ script: { answers: ready } });
  // The pages' own hooks are replaced once their scripts have run.
  await page.evaluate(async () => {
    window.__hooks = [];
    window.enterOptimizationPage = () => window.__hooks.push('enter');
    window.leaveOptimizationPage = () => window.__hooks.push('leave');
    window.loadPowerPlan = () => window.__hooks.push('power');
    await window.loadPage('optimize');
    await window.loadPage('optimize');
    await window.loadPage('power-plan');
    await window.loadPage('power-plan');
  });
  assert.deepEqual(await page.evaluate(() => window.__hooks), ['enter', 'leave', 'power', 'power']);
});

test('the stored navigation order: absent, damaged, partial, unknown names', async ({ open }) => {
  const cases = [
    { stored: undefined, order: DEFAULT_ORDER },
    { stored: '{"monitor":1}', order: DEFAULT_ORDER },
    { stored: 'not json', order: DEFAULT_ORDER },
    { stored: '["review", 7, "power-plan"]', order: ['review', 'power-plan', 'monitor', 'optimize', 'baseline', 'live-player'] },
    { stored: '["gone", "live-player", "also-gone", "monitor"]', order: ['live-player', 'monitor', 'optimize', 'baseline', 'review', 'power-plan'] },
    { stored: JSON.stringify([...DEFAULT_ORDER].reverse()), order: [...DEFAULT_ORDER].reverse() },
  ];
  for (const c of cases) {
    const storage = c.stored === undefined ? {} : { 'brumel.nav-order.v2': c.stored };
    const session = await open.fake({ script: { answers: ready }, storage });
    assert.deepEqual(await navOrder(session.page), c.order, `stored ${c.stored}`);
    // Reading never writes.
    assert.equal(await session.page.evaluate(() => localStorage.getItem('brumel.nav-order.v2')),
      c.stored === undefined ? null : c.stored);
    await session.close();
  }
});

// Presses on a navigation button and moves by (dx, dy) in small steps.
async function pressAndMove(page, name, dx, dy, { cancel = false } = {}) {
  const box = await page.locator(`.nav-btn[data-page="${name}"]`).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  const steps = 8;
  for (let i = 1; i <= steps; i++) await page.mouse.move(x + (dx * i) / steps, y + (dy * i) / steps);
  if (cancel) {
    await page.evaluate((n) => {
      const button = document.querySelector(`.nav-btn[data-page="${n}"]`);
      button.dispatchEvent(new PointerEvent('pointercancel', { bubbles: true, pointerId: 1 }));
    }, name);
  }
  await page.mouse.up();
}

test('a short press switches pages; a drag reorders, stores and does not switch', async ({ open }) => {
  const { page } = await open.fake({ script: { answers: ready } });
  await waitUntil(page, () => document.querySelector('.nav-btn[aria-current="page"]'), null, 'first navigation');
  // 5 px is still a click.
  await pressAndMove(page, 'baseline', 3, 4);
  await waitUntil(page, () => document.getElementById('page-baseline').classList.contains('active'), null,
    'baseline shown after a short press');
  assert.equal(await page.evaluate(() => localStorage.getItem('brumel.nav-order.v2')), null);

  // Drag review above optimize.
  const optimize = await page.locator('.nav-btn[data-page="optimize"]').boundingBox();
  const review = await page.locator('.nav-btn[data-page="review"]').boundingBox();
  await pressAndMove(page, 'review', 0, optimize.y + 5 - (review.y + review.height / 2));
  const expected = ['monitor', 'review', 'optimize', 'baseline', 'power-plan', 'live-player'];
  assert.deepEqual(await navOrder(page), expected);
  // Every navigation button is stored, the hidden one too.
  const stored = [...expected, 'audio-positioning'];
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('brumel.nav-order.v2'))), stored);
  assert.deepEqual((await activePage(page)).sections, ['page-baseline'], 'the drag did not switch pages');
  assert.equal(await page.locator('.nav-drag-placeholder').count(), 0);
  assert.equal(await page.locator('.nav-btn.is-dragging').count(), 0);

  // A cancelled drag changes nothing.
  await pressAndMove(page, 'live-player', 0, -300, { cancel: true });
  assert.deepEqual(await navOrder(page), expected);
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('brumel.nav-order.v2'))), stored);
  assert.equal(await page.isVisible('.nav-btn[data-page="live-player"]'), true);

  // The next plain click works again.
  await page.click('.nav-btn[data-page="power-plan"]');
  await waitUntil(page, () => document.getElementById('page-power-plan').classList.contains('active'), null,
    'a click after a drag');
});

test('toasts: types, stacking and their 3.3 s life on the simulated clock', async ({ open }) => {
  const { page } = await open.fake({ script: { answers: ready }, clock: true });
  await page.evaluate(() => {
    window.showToast('第一条');
    window.showToast('第二条', 'error');
    window.showToast('第三条', 'info');
    window.showToast('第四条', 'bogus');
  });
  const toasts = () => page.$$eval('.toast', (all) => all.map((t) => ({ text: t.textContent, cls: t.className })));
  assert.deepEqual(await toasts(), [
    { text: '第一条', cls: 'toast toast-success' },
    { text: '第二条', cls: 'toast toast-error' },
    { text: '第三条', cls: 'toast toast-info' },
    { text: '第四条', cls: 'toast toast-success' },
  ]);
  await page.clock.runFor(20);
  assert.equal(await page.locator('.toast.show').count(), 4);
  await page.clock.runFor(1000);
  await page.evaluate(() => window.showToast('稍后一条', 'warning'));
  await page.clock.runFor(2000);
  assert.equal(await page.locator('.toast.show').count(), 1, 'the first four slid out at 3 s');
  assert.equal(await page.locator('.toast').count(), 5);
  await page.clock.runFor(300);
  assert.deepEqual((await toasts()).map((t) => t.text), ['稍后一条']);
  await page.clock.runFor(1000);
  assert.deepEqual(await toasts(), []);
});

test('toasts: a click on a toast reaches what lies under it; only its close control takes one', async ({ open }) => {
  const answers = { ...ready, hardware_tuning_recovery_status: { value: { pl1_recorded: true, pl2_recorded: false, startup_status: 1 } } };
  const { page } = await open.fake({ script: { answers } });
  await waitUntil(page, () => !document.getElementById('hardware-recovery').hidden, null, 'the recovery banner');
  // A long message spreads the toast over the window controls and the banner's refresh.
  await page.evaluate(() => window.showToast('已恢复原 PL1；请在 Windows 电源设置中确认当前功率限制与恢复前一致，然后再继续测试。'));
  await waitUntil(page, () => getComputedStyle(document.querySelector('.toast')).transform === 'none', null, 'the toast in place');
  // The middle of the part of each control that the toast covers.
  const covered = await page.evaluate(() => {
    const t = document.querySelector('.toast').getBoundingClientRect();
    return ['window-close', 'window-maximize', 'hardware-recovery-refresh'].flatMap((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      const left = Math.max(r.left, t.left);
      const right = Math.min(r.right, t.right - 40);
      const top = Math.max(r.top, t.top);
      const bottom = Math.min(r.bottom, t.bottom);
      return right - left >= 4 && bottom - top >= 4 ? [{ id, x: (left + right) / 2, y: (top + bottom) / 2 }] : [];
    });
  });
  assert.deepEqual(covered.map((c) => c.id).sort(), ['hardware-recovery-refresh', 'window-maximize'],
    'the toast lies over a window control and the banner\'s refresh');
  for (const c of covered) {
    assert.equal(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('button')?.id, c), c.id, c.id);
  }
  const reads = () => page.evaluate(() => window.__fakeShell.callsOf('hardware_tuning_recovery_status').length);
  const before = await reads();
  const refresh = covered.find((c) => c.id === 'hardware-recovery-refresh');
  await page.mouse.click(refresh.x, refresh.y);
  await waitUntil(page, (n) => window.__fakeShell.callsOf('hardware_tuning_recovery_status').length > n, before, 'the refresh clicked through the toast');
  const maximize = covered.find((c) => c.id === 'window-maximize');
  await page.mouse.click(maximize.x, maximize.y);
  await waitUntil(page, () => window.__fakeShell.windowCalls.includes('toggleMaximize'), null, 'the window control clicked through the toast');
  assert.equal(await page.locator('.toast').count(), 1, 'the click went through, the toast stays');
  await page.click('.toast .toast-close');
  assert.equal(await page.locator('.toast').count(), 0, 'its close control takes the toast away');
});

test('the confirmation dialog: accept, cancel, Escape, and a second question answers the first', async ({ open }) => {
  const { page } = await open.fake({ script: { answers: ready } });
  const ask = (title, message, label, options) => page.evaluate(
    ([t, m, l, o]) => { window.__answer = window.requestAppConfirmation(t, m, l, o); }, [title, message, label, options]);
  const answer = () => page.evaluate(() => window.__answer);

  await ask('应用高风险设置', '第一行\n第二行', '继续', { kicker: '高风险设置', icon: '!' });
  await page.waitForSelector('#app-confirm-modal[open]');
  assert.equal(await text(page, '#app-confirm-kicker'), '高风险设置');
  assert.equal(await text(page, '#app-confirm-icon'), '!');
  assert.equal(await text(page, '#app-confirm-title'), '应用高风险设置');
  assert.equal(await text(page, '#app-confirm-accept'), '继续');
  assert.equal(await page.locator('#app-confirm-message').evaluate((el) => el.innerText), '第一行\n第二行');
  await page.click('#app-confirm-accept');
  assert.equal(await answer(), true);
  assert.equal(await page.isVisible('#app-confirm-modal'), false);

  await ask('清理', '确定？');
  await page.waitForSelector('#app-confirm-modal[open]');
  assert.equal(await text(page, '#app-confirm-kicker'), 'Safe Validation');
  assert.equal(await text(page, '#app-confirm-icon'), '✓');
  assert.equal(await text(page, '#app-confirm-accept'), '确认验证');
  await page.click('#app-confirm-cancel');
  assert.equal(await answer(), false);

  await ask('Esc', '按下 Escape');
  await page.waitForSelector('#app-confirm-modal[open]');
  await page.keyboard.press('Escape');
  assert.equal(await answer(), false);
  assert.equal(await page.isVisible('#app-confirm-modal'), false);

  await page.evaluate(() => {
    window.__first = window.requestAppConfirmation('一', '第一个问题');
  });
  await page.waitForSelector('#app-confirm-modal[open]');
  await ask('二', '第二个问题');
  assert.equal(await page.evaluate(() => window.__first), false);
  await waitUntil(page, () => document.getElementById('app-confirm-title').textContent === '二', null,
    'the second question shown');
  await page.click('#app-confirm-accept');
  assert.equal(await answer(), true);
});

test('a confirmation asked before any page module has loaded waits for the dialog', async ({ open }) => {
  // The first deferred module is held back, so nothing of the chain has loaded when
  // the page asks.
  let letThrough;
  const held = new Promise((resolve) => { letThrough = resolve; });
  const { page } = await open.fake({
    script: { answers: ready },
    waitUntil: 'domcontentloaded',
    routes: (context) => context.route('**/game-core-isolation.js', async (route) => {
      await held;
      await route.fallback();
    }),
  });
  await page.evaluate(() => { window.__answer = window.requestAppConfirmation('电源', '切换？', '切换'); });
  assert.equal(await page.evaluate(() => typeof window.showAppConfirm), 'undefined', 'no module loaded yet');
  assert.equal(await page.locator('.toast').count(), 0, 'no refusal');
  letThrough();
  await page.waitForSelector('#app-confirm-modal[open]');
  assert.equal(await text(page, '#app-confirm-title'), '电源');
  await page.click('#app-confirm-accept');
  assert.equal(await page.evaluate(() => window.__answer), true);
});

test('deferred modules load once, in order; a failure stops the chain and is not retried', async ({ open }) => {
  const session = await open.fake({
    script: { answers: ready },
    routes: (context) => context.route('**/cpu-intelligence.js', (route) => route.abort()),
  });
  const { page } = session;
  session.allowed = ['cpu-intelligence.js', 'Failed to load resource'];
  await waitUntil(page, () => document.getElementById('system-status').textContent.startsWith('页面模块加载失败'), null,
    'the monitor entry reports the failed module');
  assert.equal(await text(page, '#system-status'), '页面模块加载失败：cpu-intelligence.js');
  const loaded = () => page.$$eval('head script[src]', (all) => all.map((s) => s.getAttribute('src'))
    .filter((src) => !src.includes('/', 1) && !document.querySelector(`head script[defer][src="${src}"]`)));
  assert.deepEqual(await loaded(), ['/game-core-isolation.js', '/game-planner.js', '/diagnostic-export.js']);
  await page.click('.nav-btn[data-page="review"]');
  await page.click('.nav-btn[data-page="monitor"]');
  assert.deepEqual(await loaded(), ['/game-core-isolation.js', '/game-planner.js', '/diagnostic-export.js']);
  // The dialog's module did load, so confirmations still work.
  assert.equal(await page.evaluate(() => typeof window.showAppConfirm), 'function');
});

test('a confirmation without its dialog module is refused with a toast', async ({ open }) => {
  const session = await open.fake({
    script: { answers: ready },
    routes: (context) => context.route('**/game-core-isolation.js', (route) => route.abort()),
  });
  session.allowed = ['game-core-isolation.js', 'Failed to load resource'];
  const { page } = session;
  assert.equal(await page.evaluate(() => window.requestAppConfirmation('t', 'm')), false);
  await waitUntil(page, () => document.querySelector('.toast-error')?.textContent === '确认组件未就绪，请重新打开页面',
    null, 'the refusal toast');
});

test('the detail dialog shows markup, an empty note, and clears on close', async ({ open }) => {
  const { page } = await open.fake({ script: { answers: ready } });
  await page.evaluate(() => window.openDiagnosticDetails('<p class="probe">行一</p>', 'DPC 详情'));
  await page.waitForSelector('#diagnostic-detail-modal[open]');
  assert.equal(await text(page, '#diagnostic-detail-title'), 'DPC 详情');
  assert.equal(await page.locator('#diagnostic-detail-content .probe').count(), 1);
  await page.evaluate(() => {
    const b = document.createElement('button');
    b.setAttribute('data-diagnostic-verification', '');
    document.querySelector('#diagnostic-detail-modal footer').appendChild(b);
    document.getElementById('baseline-detail-tabs').appendChild(document.createElement('button'));
  });
  await page.click('#diagnostic-detail-modal footer [data-diagnostic-close]');
  assert.equal(await page.isVisible('#diagnostic-detail-modal'), false);
  assert.equal(await page.evaluate(() => document.getElementById('diagnostic-detail-content').childElementCount +
    document.getElementById('baseline-detail-tabs').childElementCount +
    document.querySelectorAll('[data-diagnostic-verification]').length), 0);
  await page.evaluate(() => window.openDiagnosticDetails(''));
  assert.equal(await text(page, '#diagnostic-detail-content'), '当前没有可查看的详细信息。');
  assert.equal(await text(page, '#diagnostic-detail-title'), 'DPC 详情');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#diagnostic-detail-modal'), false);
  // The dialog's close event, which clears it, is a task of its own after the close.
  await waitUntil(page, () => document.getElementById('diagnostic-detail-content').textContent === '', null,
    'the detail dialog cleared by its close event');
});

test('start-up recovery line: 0, 0, 1 and 0, 2 on the simulated clock; a failed call stops quietly', async ({ open }) => {
  const cases = [
    { sequence: [0, 0, 1], lines: ['启动恢复中…', '启动恢复中…', '就绪'] },
    { sequence: [0, 2], lines: ['启动恢复中…', '启动恢复异常 — 硬件写入已安全关闭'] },
  ];
  for (const c of cases) {
    const session = await open.fake({
      clock: true,
      script: { answers: { ...ready, startup_recovery_status: { sequence: c.sequence.map((value) => ({ value })) } } },
      beforeScripts: () => {
        // One entry per text the line was given, watched from before the page is parsed:
        // on a loaded machine the first answer can land while deferred scripts still
        // load, before DOMContentLoaded. The parser's own text is dropped below.
        window.__lines = [];
        new MutationObserver((records) => {
          for (const r of records)
            if (r.target.id === 'system-status') for (const n of r.addedNodes) window.__lines.push(n.textContent);
        }).observe(document, { childList: true, subtree: true });
      },
    });
    const { page } = session;
    const asks = () => page.evaluate(() => window.__fakeShell.callsOf('startup_recovery_status').length);
    await page.clock.runFor(1);
    assert.equal(await asks(), 1, 'the first ask at once');
    await page.clock.runFor(247);
    assert.equal(await asks(), 1, 'the second ask waits 250 ms');
    await page.clock.runFor(3);
    assert.equal(await asks(), 2, 'the second ask after 250 ms');
    await page.clock.runFor(1000);
    assert.equal(await page.evaluate(() => window.__fakeShell.callsOf('startup_recovery_status').length),
      c.sequence.length);
    const written = await page.evaluate(() => window.__lines);
    const lines = written[0] === '就绪' ? written.slice(1) : written;
    assert.deepEqual(lines.filter((l, i) => i === 0 || l !== lines[i - 1] || l === '启动恢复中…'), c.lines);
    await session.close();
  }
  const { page } = await open.fake({ script: { answers: { ...ready, startup_recovery_status: { error: '未知' } } } });
  await waitUntil(page, () => window.__fakeShell.callsOf('startup_recovery_status').length === 1, null, 'one ask');
  assert.equal(await text(page, '#system-status'), '就绪');
});

test('resident status: events and the first reading reach the monitor page; failures say unavailable', async ({ open }) => {
  const { page } = await open.fake({
    script: { answers: { ...ready, resident_status: { value: { monitoring: true, n: 1 } } } },
    beforeScripts: () => {
      window.__statuses = [];
      // Stands in for the monitor page's own handler, which then cannot take its place.
      const record = (s) => window.__statuses.push(s);
      Object.defineProperty(window, 'applyResidentStatus', { get: () => record, set: () => {}, configurable: true });
    },
  });
  await waitUntil(page, () => window.__statuses.length === 1, null, 'the first reading');
  await page.evaluate(() => window.__fakeShell.push('resident-status', { monitoring: false, n: 2 }));
  assert.deepEqual(await page.evaluate(() => window.__statuses.map((s) => s.n)), [1, 2]);
  await page.evaluate(() => window.__fakeShell.push('background-restore-error', '进程优先级恢复失败'));
  await waitUntil(page, () => document.querySelector('.toast-error')?.textContent ===
    '退出前恢复失败，工具已保持运行：进程优先级恢复失败', null, 'the restore error toast');
  // A quit kept until an installer's run ends is said as it is, not as a failure.
  await page.evaluate(() => window.__fakeShell.push('quit-pending', 'Kova 将在安装结束后退出'));
  await waitUntil(page, () => document.querySelector('.toast-info')?.textContent === 'Kova 将在安装结束后退出',
    null, 'the kept quit notice');
  assert.equal(await text(page, '#resident-status'), '等待常驻监测');

  const failed = await open.fake({ script: { answers: { ...ready, resident_status: { error: '常驻监测未启动' } } } });
  await waitUntil(failed.page, () => document.getElementById('resident-status').textContent === '不可用', null,
    'unavailable');
  assert.equal(await failed.page.getAttribute('#resident-status', 'data-tone'), 'error');
});

test('a kept quit is said until it is carried out, on a page opened meanwhile too', async ({ open }) => {
  const kept = 'Kova 将在安装结束后退出';
  const { page } = await open.fake({ script: { answers: { ...ready, quit_pending_status: { value: kept } } } });
  await waitUntil(page, (t) => document.getElementById('quit-notice')?.textContent === t, kept, 'the notice at load');
  // A passing notice comes and goes; the kept quit's stays.
  await page.evaluate(() => window.showToast('已保存', 'success'));
  await page.evaluate(() => window.__fakeShell.push('quit-pending', 'Kova 将在安装结束后退出'));
  assert.equal(await page.locator('#quit-notice').count(), 1);
  assert.equal(await text(page, '#quit-notice'), kept);

  const none = await open.fake({ script: { answers: { ...ready, quit_pending_status: { value: null } } } });
  await waitUntil(none.page, () => window.__fakeShell.callsOf('quit_pending_status').length === 1, null, 'the read');
  // The answer has been handled once the resident status reading after it has.
  await waitUntil(none.page, () => window.__fakeShell.callsOf('resident_status').length === 1, null, 'the next read');
  assert.equal(await none.page.locator('#quit-notice').count(), 0);
});

test('window controls call the shell window and follow its state; failures toast', async ({ open }) => {
  const { page } = await open.fake({ script: { answers: ready, window: { fail: { close: '窗口已销毁' } } } });
  assert.equal(await page.getAttribute('html', 'data-desktop-shell'), 'true');
  await page.click('#window-maximize');
  await waitUntil(page, () => document.getElementById('window-maximize').getAttribute('aria-label') === '还原窗口',
    null, 'the restore label');
  assert.equal(await page.getAttribute('#window-maximize', 'aria-pressed'), 'true');
  assert.equal(await page.getAttribute('#window-maximize', 'data-tip'), '还原窗口');
  await page.click('#window-minimize');
  await page.click('#window-close');
  await waitUntil(page, () => document.querySelector('.toast-error')?.textContent === '窗口操作失败：窗口已销毁', null,
    'the failure toast');
  assert.equal(await page.isDisabled('#window-close'), false);
  const calls = await page.evaluate(() => window.__fakeShell.windowCalls);
  assert.deepEqual(calls.filter((c) => c !== 'isMaximized'), ['toggleMaximize', 'minimize', 'close']);
  // The maximise icon stays while maximised.
  assert.equal(await page.locator('#window-maximize svg').count(), 1);
});

test('window return: answered after two frames for newer safe tokens only, never while hidden', async ({ open }) => {
  const { page } = await open.fake({ script: { answers: ready } });
  const push = (event, payload) => page.evaluate(([e, p]) => window.__fakeShell.push(e, p), [event, payload]);
  const answered = () => page.evaluate(() => window.__fakeShell.emitted.filter((e) => e.event === 'window-return-ready')
    .map((e) => [e.target, e.payload]));
  await push('window-return-request', 5);
  await waitUntil(page, () => window.__fakeShell.emitted.length === 1, null, 'the first answer');
  for (const stale of [5, 4, 6.5, Number.MAX_SAFE_INTEGER + 2, '7', null]) await push('window-return-request', stale);
  await push('window-presentation', false);
  await push('window-return-request', 8);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));
  assert.deepEqual(await answered(), [['main', 5]]);
  assert.equal(await page.evaluate(() => window.runtimeUi.visible()), false);
  await push('window-presentation', true);
  await push('window-return-request', 9);
  await waitUntil(page, () => window.__fakeShell.emitted.length === 2, null, 'the answer once shown again');
  assert.deepEqual(await answered(), [['main', 5], ['main', 9]]);
  assert.equal(await page.evaluate(() => window.runtimeUi.visible('monitor')), true);
  assert.equal(await page.evaluate(() => window.runtimeUi.visible('optimize')), false);
});

test('runtime-ui-update: at once when the window is hidden, once a frame while it is shown', async ({ open }) => {
  const { page } = await open.fake({
    script: { answers: ready },
    clock: true,
    beforeScripts: () => {
      window.__updates = [];
      window.addEventListener('runtime-ui-update', (e) => window.__updates.push(e.detail.visible));
    },
  });
  await page.clock.runFor(100);
  const start = (await page.evaluate(() => window.__updates.length));
  const since = () => page.evaluate((n) => window.__updates.slice(n), start);
  const push = (payload) => page.evaluate((p) => window.__fakeShell.push('window-presentation', p), payload);
  const steps = [
    // Hidden: pages stop their timers in the same turn, before any frame.
    { act: () => push(false), frames: 0, seen: [false] },
    { act: () => push(true), frames: 0, seen: [false] },
    { act: async () => {}, frames: 1, seen: [false, true] },
    // A burst while shown is one update.
    { act: () => page.evaluate(() => {
      for (let i = 0; i < 3; i++) window.dispatchEvent(new Event('focus'));
      window.dispatchEvent(new Event('runtime-page-changed'));
    }), frames: 1, seen: [false, true, true] },
    // Hidden while a shown update waits: the hidden one goes out now, the waiting one never.
    { act: async () => {
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await push(false);
    }, frames: 0, seen: [false, true, true, false] },
    { act: async () => {}, frames: 2, seen: [false, true, true, false] },
  ];
  for (const [i, step] of steps.entries()) {
    await step.act();
    if (step.frames) await page.clock.runFor(17 * step.frames);
    assert.deepEqual(await since(), step.seen, `step ${i}`);
  }
});

test('icons: the registry fills placeholders; unknown names stay empty', async ({ open }) => {
  const { page } = await open.fake({ script: { answers: ready } });
  await page.waitForFunction(() => document.getElementById('dynamic-tooltip'));
  const result = await page.evaluate(() => {
    const names = Object.keys(window.dynamicIcons);
    const holder = document.createElement('div');
    holder.innerHTML = '<span data-approved-icon="trash-2"></span><span data-approved-icon="no-such-icon"></span>';
    document.body.appendChild(holder);
    const before = holder.querySelectorAll('svg').length;
    window.hydrateApprovedIcons(holder);
    return {
      count: names.length,
      before,
      after: [...holder.children].map((c) => c.querySelectorAll('svg').length),
      unknown: window.dynamicIcon('no-such-icon'),
      known: window.dynamicIcon('cpu').startsWith('<span class="approved-icon" aria-hidden="true"><svg'),
      nav: [...document.querySelectorAll('.nav-btn .nav-icon')].map((i) => i.querySelectorAll('path,rect,circle,line,polyline').length > 0),
    };
  });
  assert.equal(result.count, 41);
  assert.equal(result.before, 0);
  assert.deepEqual(result.after, [1, 0]);
  assert.equal(result.unknown, '<span class="approved-icon" aria-hidden="true"></span>');
  assert.equal(result.known, true);
  assert.ok(result.nav.every(Boolean));
});

test('the tooltip of a window button stays inside the top bar, left of the controls', async ({ open }) => {
  const { page } = await open.fake({ script: { answers: ready } });
  await page.waitForFunction(() => document.getElementById('dynamic-tooltip'));
  await page.hover('#window-close');
  await waitUntil(page, () => document.getElementById('dynamic-tooltip').textContent === '关闭', null, 'the tooltip');
  const geometry = await page.evaluate(() => {
    const tip = document.getElementById('dynamic-tooltip').getBoundingClientRect();
    const bar = document.getElementById('app-topbar').getBoundingClientRect();
    const actions = document.querySelector('.window-actions').getBoundingClientRect();
    return { tip: { left: tip.left, right: tip.right, top: tip.top, bottom: tip.bottom }, bar: { top: bar.top, bottom: bar.bottom },
      actionsLeft: actions.left, described: document.getElementById('window-close').getAttribute('aria-describedby') };
  });
  assert.ok(Math.abs(geometry.tip.right - (geometry.actionsLeft - 8)) <= 1, JSON.stringify(geometry));
  assert.ok(Math.abs((geometry.tip.top + geometry.tip.bottom) / 2 - (geometry.bar.top + geometry.bar.bottom) / 2) <= 1);
  assert.equal(geometry.described, 'dynamic-tooltip');
  await page.mouse.move(700, 500);
  assert.equal(await page.getAttribute('#window-close', 'aria-describedby'), null);
});

test('screenshots of the frame at the opening and the smallest window size', async ({ open, out }) => {
  for (const viewport of [{ width: 1440, height: 900 }, { width: 1180, height: 760 }]) {
    const session = await open.fake({ script: { answers: ready }, viewport });
    await session.page.waitForFunction(() => document.getElementById('dynamic-tooltip'));
    const overflow = await session.page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    assert.equal(overflow, false, `no horizontal scroll at ${viewport.width}`);
    await session.page.screenshot({ path: join(out, `frame-${viewport.width}x${viewport.height}.png`) });
    await session.close();
  }
});

test('before the account state is read: navigations wait, and only the latest one lands', async ({ open }) => {
  const { page } = await open.fake({
    script: { answers: ready },
    beforeScripts: () => {
      // An account module that has not read the account state yet.
      let release;
      const ready = new Promise((resolve) => { release = resolve; });
      let isReady = false;
      window.accountAccess = {
        isReady: () => isReady,
        whenReady: () => ready,
        getSessionGeneration: () => 0,
      };
      window.__readAccount = () => {
        isReady = true;
        release();
        window.dispatchEvent(new Event('account-startup-ready'));
      };
    },
  });
  await page.evaluate(() => {
    window.__hooks = [];
    window.loadPowerPlan = () => window.__hooks.push('power');
    window.enterOptimizationPage = () => window.__hooks.push('optimize');
    window.loadPage('power-plan');
    window.loadPage('optimize');
  });
  // Still the markup's monitor page, nothing entered.
  assert.deepEqual(await activePage(page), { sections: ['page-monitor'], current: ['monitor'] });
  await page.evaluate(() => window.__readAccount());
  await waitUntil(page, () => document.getElementById('page-optimize').classList.contains('active'), null,
    'the later navigation');
  assert.deepEqual(await page.evaluate(() => window.__hooks), ['optimize']);
  // The first navigation after the reading opened the pending page, not the markup's.
  assert.deepEqual((await activePage(page)).current, ['optimize']);
});
