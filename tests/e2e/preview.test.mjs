// The page in a plain browser: no bridge, so commands refuse with one message, no
// event arrives, the window buttons degrade, and the session preview shows a sample.
import assert from 'node:assert/strict';
import { waitUntil, text, activePage } from './expect.mjs';

const test = globalThis.e2eTest;

test('preview: commands refuse, window buttons degrade, resident status is unavailable', async ({ open }) => {
  const { page } = await open.preview();
  assert.equal(await page.getAttribute('html', 'data-desktop-shell'), null);
  const refusal = await page.evaluate(() => window.invoke('resident_status').then(() => 'resolved', (e) => e.message));
  assert.equal(refusal, '系统能力仅可在 Brumel 桌面应用中使用');
  const brumel = await page.evaluate(() => window.brumel.invoke('x', {}).catch((e) => e.message));
  assert.equal(brumel, '系统能力仅可在 Brumel 桌面应用中使用');
  assert.equal(await page.evaluate(() => window.listen('resident-status', () => {}).then((f) => typeof f)), 'function');
  for (const id of ['#window-minimize', '#window-close']) {
    assert.equal(await page.isDisabled(id), true, id);
    assert.equal(await page.getAttribute(id, 'title'), '仅桌面应用支持此窗口操作');
  }
  assert.equal(await page.getAttribute('#window-maximize', 'aria-label'), '全屏');
  await waitUntil(page, () => document.getElementById('resident-status').textContent === '不可用', null, 'unavailable');
  assert.equal(await text(page, '#system-status'), '就绪');
  // The banner needs the desktop app.
  assert.equal(await page.isVisible('#hardware-recovery'), false);
  // Navigation does not wait for anything in a browser.
  await page.click('.nav-btn[data-page="review"]');
  await waitUntil(page, () => document.getElementById('page-review').classList.contains('active'), null, 'review');
  assert.deepEqual((await activePage(page)).current, ['review']);
});

test('preview with session-preview hands one sample status to the monitor page', async ({ open }) => {
  const { page } = await open.preview({
    query: '?session-preview',
    beforeScripts: () => {
      window.__statuses = [];
      // Stands in for the monitor page's own handler, which then cannot take its place.
      const record = (s) => window.__statuses.push(s);
      Object.defineProperty(window, 'applyResidentStatus', { get: () => record, set: () => {}, configurable: true });
    },
  });
  await waitUntil(page, () => window.__statuses.length === 1, null, 'the sample status');
  const sample = await page.evaluate(() => {
    const s = window.__statuses[0];
    return {
      monitoring: s.monitoring,
      interval: s.scan_interval_ms,
      games: s.running_games.length,
      age: Date.now() - s.running_games[0].started_unix_ms,
      background: [s.background.applied_instances, s.background.active_instances, s.background.history_tuning_events],
      phase: s.governor_shadow.phase,
      samples: s.governor_shadow.samples_collected,
      shadowMembers: Object.keys(s.governor_shadow),
      frames: [s.governor_shadow.frames_buffered, s.governor_shadow.frames_persisted],
      flushAge: Date.now() - s.governor_shadow.last_flush_unix_ms,
      leaders: s.governor_shadow.leaders,
    };
  });
  assert.equal(sample.monitoring, true);
  assert.equal(sample.interval, 2000);
  assert.equal(sample.games, 1);
  assert.ok(sample.age >= 1638000 && sample.age < 1638000 + 60000, String(sample.age));
  assert.deepEqual(sample.background, [3, 3, 127]);
  assert.equal(sample.phase, 'observing');
  assert.equal(sample.samples, 18);
  // The governor shadow record as the resident status writes it: its members in order,
  // so the monitor page reads the same names from the sample as from the back end.
  assert.deepEqual(sample.shadowMembers, [
    'phase', 'game_active', 'samples_collected', 'candidate_instances', 'active_candidates',
    'suggested_tuning_instances', 'auto_hot_frames_required', 'auto_max_hot_frames',
    'protected_instances', 'unreadable_instances', 'frames_buffered', 'frames_persisted',
    'last_flush_unix_ms', 'capture_file', 'persist_error', 'leaders', 'auto_candidates',
  ]);
  assert.deepEqual(sample.frames, [3, 15]);
  assert.ok(sample.flushAge >= 6000 && sample.flushAge < 6000 + 60000, String(sample.flushAge));
  assert.equal(sample.leaders.length, 1);
  assert.deepEqual(Object.keys(sample.leaders[0]), ['process_name', 'pid', 'cpu_milli_cores', 'io_kib_per_second']);
  assert.equal(sample.leaders[0].cpu_milli_cores, 82);
  assert.equal(sample.leaders[0].io_kib_per_second, 320);
  // No subscription in preview: the line keeps its markup text.
  assert.equal(await text(page, '#resident-status'), '等待常驻监测');
});
