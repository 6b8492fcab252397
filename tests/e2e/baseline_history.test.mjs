// The multi-round evidence dialog of the baseline page: levels graded from stored
// histories, the migration of a stored baseline, and the controlled retest.
import assert from 'node:assert/strict';
import { waitUntil, text } from './expect.mjs';
import { openBaseline, dpcReport, driver, frameReport } from './baseline_fixture.mjs';

const test = globalThis.e2eTest;
const T0 = Date.parse('2026-03-01T08:00:01Z');

const frame = (over = {}) => ({
  at: T0 - 60000, game: '游戏甲', gameId: '7', maxFrameMs: 40, p99Ms: 18, p999Ms: 30, incidents: 3, candidates: 2,
  status: '候选', correlation: '已关联', correlatedWindows: 2, eventsLost: 0, reliable: true,
  drivers: [['nvlddmkm.sys', 3], ['dxgkrnl.sys', 1]], ...over,
});
const screening = (over = {}) => ({
  at: T0 - 30000, driver: 'nvlddmkm.sys', maxUs: 400, contextMode: 'game', gameId: '7', game: '游戏甲', pid: 100, ...over,
});
const KEYS = { frames: 'brumel_diagnostic_history_v1', screenings: 'brumel_dpc_screenings_v1', retest: 'brumel_diagnostic_verification_v1' };

const seed = (page, { frames = [], screenings = [], retest = null }) => page.evaluate(([k, f, s, r]) => {
  localStorage.setItem(k.frames, JSON.stringify(f));
  localStorage.setItem(k.screenings, JSON.stringify(s));
  if (r) localStorage.setItem(k.retest, JSON.stringify(r));
  else localStorage.removeItem(k.retest);
  localStorage.removeItem('brumel_baseline');
}, [KEYS, frames, screenings, retest]);

// Opens the dialog afresh and reads what it shows.
const dialog = async (page) => {
  if (await page.isVisible('#diagnostic-detail-modal')) await page.keyboard.press('Escape');
  await page.click('#btn-diagnostic-history-details');
  await page.waitForSelector('#diagnostic-detail-modal[open]');
  return page.evaluate(() => {
    const body = document.getElementById('diagnostic-detail-content');
    const sections = {};
    for (const h of body.querySelectorAll('h3')) {
      const next = h.nextElementSibling;
      sections[h.textContent] = next.tagName === 'UL'
        ? [...next.children].map((li) => [...li.children].map((c) => c.textContent)) : next.textContent;
    }
    return {
      title: document.getElementById('diagnostic-detail-title').textContent,
      rows: Object.fromEntries([...body.querySelectorAll('.details-row')].map((r) => [r.querySelector('dt').textContent, r.querySelector('dd').textContent])),
      sections,
      items: body.querySelectorAll('li').length === body.querySelectorAll('li.history-item').length,
      retest: [...body.querySelectorAll('.retest p')].map((p) => p.textContent),
      footer: [...document.querySelectorAll('#diagnostic-detail-modal footer button')].map((b) =>
        [b.textContent, b.getAttribute('data-diagnostic-verification'), b.className, b.disabled]),
    };
  });
};

const NOT_ELIGIBLE = '尚无可进入复测的同游戏、同链路跨来源重复证据。当前只继续采样，不提供系统写入。';
const UNAVAILABLE = ['建立单项复测', 'unavailable', 'btn', true];
const CLOSE = ['关闭', null, 'btn-secondary', false];

test('baseline evidence: migration, levels from stored histories, lists and the complete retest verdicts', async ({ open }) => {
  const saved = JSON.stringify({ sleep_baseline: 0.5, dpc: dpcReport(), saved_at: T0 - 86400000 });
  const { page } = await openBaseline(open, { storage: { brumel_baseline: saved } });
  await waitUntil(page, () => !document.getElementById('btn-diagnostic-history-details').disabled, null, 'the button');
  // The stored baseline seeds the empty screening list once.
  const migrated = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), KEYS.screenings);
  assert.deepEqual(migrated, [{ at: T0 - 86400000, driver: 'nvlddmkm.sys', maxUs: 412.36, contextMode: 'legacy', gameId: '', game: '', pid: 0 }]);
  let seen = await dialog(page);
  assert.equal(seen.title, '多轮证据与单项复测');
  assert.deepEqual(seen.rows, { 关联等级: '未关联 · 不等于确定原因', 有效来源: '游戏 DPC 0 轮 / 可靠长帧 0/0 轮',
    匹配范围: '同游戏与同链路；DPC 每轮起止 PID 一致。每类仅展示最近 3 轮' });
  assert.deepEqual(seen.sections['最近 DPC/ISR 筛查（最多 3 次）'][0].slice(1), ['nvlddmkm.sys', '未标记场景（不参与归因） · max 412.4 µs']);
  assert.equal(seen.sections['最近长帧窗口关联（最多 3 次）'], '暂无长帧诊断记录。');
  assert.equal(seen.sections['高频相关链路'], '暂无重复链路。');
  assert.equal(seen.sections['单项复测'], NOT_ELIGIBLE);
  assert.deepEqual(seen.footer, [UNAVAILABLE, CLOSE]);

  const three = [frame(), frame({ at: T0 - 50000 }), frame({ at: T0 - 40000, correlatedWindows: 0 })];
  const cases = [
    { name: 'shared driver, all reliable', frames: three, screenings: [screening(), screening({ at: T0 - 20000, maxUs: 380 })],
      level: '具体驱动重复关联', sources: '游戏 DPC 2 轮 / 可靠长帧 3/3 轮',
      cross: [['图形显示链路', '游戏甲 · 具体驱动重复命中 · DPC 2 轮 · 长帧窗口 3 轮 · DPC max 400.0 µs', 'DPC：nvlddmkm.sys；长帧：nvlddmkm.sys、dxgkrnl.sys']] },
    { name: 'same family, other driver', frames: three.map((f) => ({ ...f, drivers: [['dxgkrnl.sys', 2]] })),
      screenings: [screening(), screening({ at: T0 - 20000 })], level: '高可信链路方向',
      cross: [['图形显示链路', '游戏甲 · 链路级命中 · DPC 2 轮 · 长帧窗口 3 轮 · DPC max 400.0 µs', 'DPC：nvlddmkm.sys；长帧：dxgkrnl.sys']] },
    { name: 'one of three lost events', frames: [three[0], three[1], { ...three[2], eventsLost: 4 }],
      screenings: [screening(), screening({ at: T0 - 20000 })], level: '链路重复关联', sources: '游戏 DPC 2 轮 / 可靠长帧 2/3 轮' },
    { name: 'two frame runs and one screening', frames: three.slice(0, 2), screenings: [screening()], level: '链路重复关联' },
    { name: 'one correlated run', frames: [three[0], three[2]], screenings: [screening()], level: '单次链路候选' },
    { name: 'unreliable status', frames: three.map((f) => ({ ...f, reliable: false })), screenings: [screening(), screening()],
      level: '未关联', sources: '游戏 DPC 2 轮 / 可靠长帧 0/3 轮' },
    { name: 'screenings that are not of a game', frames: three,
      screenings: [screening({ contextMode: 'idle' }), screening({ contextMode: 'ambiguous' }), screening({ contextMode: 'session_changed' })],
      level: '未关联', sources: '游戏 DPC 0 轮 / 可靠长帧 3/3 轮',
      cross: '同一游戏场景尚未形成跨来源链路命中；空闲系统基线不会参与游戏归因。',
      dpcList: [['nvlddmkm.sys', '空闲系统基线（不参与归因） · max 400.0 µs'], ['nvlddmkm.sys', '多游戏场景（不参与归因） · max 400.0 µs'],
        ['nvlddmkm.sys', '未标记场景（不参与归因） · max 400.0 µs']] },
    { name: 'same game, different chains', frames: three, screenings: [screening({ driver: 'stornvme.sys' })], level: '未关联',
      cross: '同一游戏场景已对齐，但命中的是不同链路：DPC/ISR 为 存储与资源加载链路；长帧候选为 图形显示链路。当前只并列排查，不能合并为同一原因。' },
  ];
  for (const c of cases) {
    await seed(page, c);
    seen = await dialog(page);
    assert.equal(seen.rows['关联等级'], c.level + ' · 不等于确定原因', c.name);
    if (c.sources) assert.equal(seen.rows['有效来源'], c.sources, c.name);
    if (c.cross) assert.deepEqual(seen.sections['跨来源重复命中'], c.cross, c.name);
    if (c.dpcList) assert.deepEqual(seen.sections['最近 DPC/ISR 筛查（最多 3 次）'].map((row) => row.slice(1)), c.dpcList, c.name);
    assert.equal(seen.items, true, c.name);
  }

  // The eligible case in full: the retest offer, lists and ranking.
  await seed(page, cases[0]);
  seen = await dialog(page);
  assert.deepEqual(seen.retest, ['可建立受控复测', '图形显示链路',
    '游戏甲 · DPC 2 轮 · 长帧 3 轮。链路候选：DPC nvlddmkm.sys；长帧 nvlddmkm.sys、dxgkrnl.sys。只允许用户手动完成一个可恢复动作。']);
  assert.deepEqual(seen.footer, [['建立单项复测', 'start', 'btn', false], CLOSE]);
  assert.deepEqual(seen.sections['最近长帧窗口关联（最多 3 次）'].map((row) => row.slice(1)),
    [['游戏甲', '窗口 2 次 · max 40.00 ms'], ['游戏甲', '窗口 2 次 · max 40.00 ms'], ['游戏甲', '窗口 0 次 · max 40.00 ms']]);
  assert.deepEqual(seen.sections['高频相关链路'], [['图形显示链路', '12 次 · nvlddmkm.sys、dxgkrnl.sys']]);
  await seed(page, cases[2]);
  assert.deepEqual((await dialog(page)).sections['最近长帧窗口关联（最多 3 次）'][2].slice(1), ['游戏甲', '证据降级 · max 40.00 ms']);
  // A running baseline task locks the offer, but not the cancel.
  await seed(page, cases[0]);
  await page.evaluate(() => window.baselineView.begin('dpc'));
  assert.deepEqual((await dialog(page)).footer, [['建立单项复测', 'start', 'btn', true], CLOSE]);
  await page.evaluate(() => window.baselineView.end('dpc'));

  const complete = (after) => ({
    schemaVersion: 1, status: 'complete', createdAt: T0, gameId: '7', game: '游戏甲', driver: 'nvlddmkm.sys', familyId: 'graphics',
    familyLabel: '图形显示链路', advice: '一次只处理一个', collectingSince: T0,
    baseline: { long: [{ at: 1, maxFrameMs: 40, p99Ms: 18, p999Ms: 30, incidents: 3 }, { at: 2, maxFrameMs: 44, p99Ms: 20, p999Ms: 34, incidents: 3 }],
      dpc: [{ at: 1, maxUs: 400 }, { at: 2, maxUs: 380 }] },
    after,
  });
  const better = [{ at: 3, maxFrameMs: 30, p99Ms: 10, p999Ms: 20, incidents: 1 }, { at: 4, maxFrameMs: 32, p99Ms: 12, p999Ms: 22, incidents: 1 }];
  const verdicts = [
    { after: { long: better, dpc: [{ at: 3, maxUs: 0, observed: false }, { at: 4, maxUs: 300, observed: true }] }, verdict: '已验证改善',
      line: 'nvlddmkm.sys · p99 19.00 → 11.00 ms · p99.9 32.00 → 21.00 ms · 最大帧 42.00 → 31.00 ms · DPC max 390.0 → 150.0 µs。四项都下降才标记为已验证改善。' },
    { after: { long: better, dpc: [{ at: 3, maxUs: 390 }, { at: 4, maxUs: 390 }] }, verdict: '未形成稳定改善' },
    { after: { long: [better[0], { ...better[1], p999Ms: 'x' }], dpc: [{ at: 3, maxUs: 1 }, { at: 4, maxUs: 1 }] }, verdict: '未形成稳定改善',
      line: 'nvlddmkm.sys · p99 19.00 → 11.00 ms · p99.9 32.00 → — ms · 最大帧 42.00 → 31.00 ms · DPC max 390.0 → 1.0 µs。四项都下降才标记为已验证改善。' },
  ];
  for (const v of verdicts) {
    await seed(page, { ...cases[0], retest: complete(v.after) });
    seen = await dialog(page);
    assert.deepEqual(seen.retest.slice(0, 2), ['受控复测结果', v.verdict]);
    if (v.line) assert.equal(seen.retest[2], v.line);
    assert.deepEqual(seen.footer, [['清除本次结果', 'cancel', 'btn secondary', false], CLOSE]);
  }
  await page.click('#diagnostic-detail-modal footer [data-diagnostic-verification="cancel"]');
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEYS.retest), null);
  assert.deepEqual((await text(page, '.retest')), '可建立受控复测图形显示链路'
    + '游戏甲 · DPC 2 轮 · 长帧 3 轮。链路候选：DPC nvlddmkm.sys；长帧 nvlddmkm.sys、dxgkrnl.sys。只允许用户手动完成一个可恢复动作。');
});

test('baseline evidence: the retest from start to complete through its buttons, surviving a reload', async ({ open }) => {
  const frames = [frame(), frame({ at: T0 - 50000, p99Ms: 20, p999Ms: 34, maxFrameMs: 44 }), frame({ at: T0 - 40000 })];
  const screenings = [screening(), screening({ at: T0 - 20000, maxUs: 380 })];
  const storage = { [KEYS.frames]: JSON.stringify(frames), [KEYS.screenings]: JSON.stringify(screenings) };
  const session = await openBaseline(open, { storage, clock: true });
  let { page } = session;
  await waitUntil(page, () => !document.getElementById('btn-diagnostic-history-details').disabled, null, 'the button');
  // Storage changed under an open offer: two newer screenings of another game leave one of this game.
  await dialog(page);
  await page.evaluate((r) => {
    window.recordDpcScreening(r, { mode: 'game', gameId: '9', game: '游戏乙', pid: 300 });
    window.recordDpcScreening(r, { mode: 'game', gameId: '9', game: '游戏乙', pid: 300 });
  }, dpcReport());
  await page.click('#diagnostic-detail-modal footer [data-diagnostic-verification="start"]');
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEYS.retest), null);
  assert.equal((await dialog(page)).sections['单项复测'], NOT_ELIGIBLE);

  await seed(page, { frames, screenings });
  await dialog(page);
  await page.click('#diagnostic-detail-modal footer [data-diagnostic-verification="start"]');
  const started = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), KEYS.retest);
  const advice = await page.evaluate(() => window.BrumelDriverGroups.classify('nvlddmkm.sys').advice);
  assert.deepEqual(started, {
    schemaVersion: 1, status: 'awaiting_action', createdAt: T0, gameId: '7', game: '游戏甲', driver: 'nvlddmkm.sys',
    familyId: 'graphics', familyLabel: '图形显示链路', advice,
    baseline: {
      long: [{ at: T0 - 60000, maxFrameMs: 40, p99Ms: 18, p999Ms: 30, incidents: 3 }, { at: T0 - 50000, maxFrameMs: 44, p99Ms: 20, p999Ms: 34, incidents: 3 }],
      dpc: [{ at: T0 - 30000, maxUs: 400 }, { at: T0 - 20000, maxUs: 380 }],
    },
    after: { long: [], dpc: [] },
  });
  let seen = await page.evaluate(() => [...document.querySelectorAll('.retest p')].map((p) => p.textContent));
  assert.deepEqual(seen, ['等待单项处理', 'nvlddmkm.sys', advice]);

  // The state lives in storage: a reload shows the same step.
  await page.reload();
  await page.evaluate(() => window.loadPage('baseline'));
  await waitUntil(page, () => window.recordDpcScreening && !document.getElementById('btn-diagnostic-history-details').disabled, null, 'the reloaded page');
  seen = await dialog(page);
  assert.deepEqual(seen.retest, ['等待单项处理', 'nvlddmkm.sys', advice]);
  assert.deepEqual(seen.footer, [['我已完成一项处理，开始复测', 'ready', 'btn', false], ['取消验证', 'cancel', 'btn secondary', false], CLOSE]);
  await page.click('#diagnostic-detail-modal footer [data-diagnostic-verification="ready"]');
  const stored = () => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), KEYS.retest);
  assert.deepEqual([(await stored()).status, (await stored()).collectingSince], ['collecting', T0]);

  const inGame = { mode: 'game', gameId: '7', game: '游戏甲', pid: 100 };
  const correlated = (gameId) => frameReport({ game_id: gameId, game_name: '游戏甲', p99_frame_ms: 10, p999_frame_ms: 20, max_frame_ms: 30,
    system_correlation: { status: '已关联', events_lost: 0, incident_correlations: [{ top_driver: ' nvlddmkm.sys ', dpc_density_ratio: 1.2 }] } });
  await page.evaluate(([r, c]) => window.recordDpcScreening(r, c), [dpcReport(), inGame]);
  assert.deepEqual((await stored()).after.dpc, [], 'a screening in the same millisecond as ready does not count');
  await page.clock.runFor(1000);
  await page.evaluate(([c, storage, graphics, idle, lost]) => {
    window.recordDpcScreening(storage, c);
    window.recordDpcScreening(graphics, { ...c, gameId: '9' });
    window.recordDpcScreening(graphics, idle);
    window.recordDiagnosticHistory(lost);
  }, [inGame, dpcReport({ dpc: [driver('storport.sys', 1, 2, 900)] }), dpcReport({ dpc: [driver('nvlddmkm.sys', 1, 2, 900)] }),
    { mode: 'idle', gameId: '', game: '', pid: 0 },
    { ...correlated('7'), system_correlation: { events_lost: 2, incident_correlations: [{ top_driver: 'nvlddmkm.sys', dpc_density_ratio: 3 }] } }]);
  assert.deepEqual((await stored()).after, { long: [], dpc: [{ at: T0 + 1000, maxUs: 0, observed: false, driver: '' }] },
    'the absent family counts as 0 µs; other games, idle screenings and lossy frames do not count');
  seen = await dialog(page);
  assert.deepEqual(seen.retest, ['同场景复测中', 'nvlddmkm.sys',
    '请在 游戏甲 的同一稳定场景中，再完成 2 轮 DPC/ISR 筛查和 2 轮游戏长帧采样。当前 DPC 1/2 · 长帧 0/2。']);
  assert.deepEqual(seen.footer, [['结束并清除', 'cancel', 'btn secondary', false], CLOSE]);
  await page.keyboard.press('Escape');

  await page.clock.runFor(1000);
  await page.evaluate(([r, c, a, b]) => {
    window.recordDpcScreening(r, c);
    window.recordDiagnosticHistory(a);
    window.recordDiagnosticHistory(b);
  }, [dpcReport({ dpc: [driver('ndis.sys', 1, 2, 999), driver('dxgkrnl.sys', 1, 2, 300), driver('nvlddmkm.sys', 1, 2, 250)] }), inGame,
    correlated('7'), correlated('7')]);
  const done = await stored();
  assert.equal(done.status, 'complete');
  assert.deepEqual(done.after.dpc[0], { at: T0 + 2000, maxUs: 300, observed: true, driver: 'dxgkrnl.sys' });
  assert.equal(done.after.long.length, 2);
  seen = await dialog(page);
  assert.deepEqual(seen.retest, ['受控复测结果', '已验证改善',
    'nvlddmkm.sys · p99 19.00 → 10.00 ms · p99.9 32.00 → 20.00 ms · 最大帧 42.00 → 30.00 ms · DPC max 390.0 → 150.0 µs。四项都下降才标记为已验证改善。']);
  // The newest frame entry as the history keeps it.
  const entry = await page.evaluate((k) => JSON.parse(localStorage.getItem(k))[0], KEYS.frames);
  assert.deepEqual({ ...entry, at: 0 }, { at: 0, game: '游戏甲', gameId: '7', maxFrameMs: 30, p99Ms: 10, p999Ms: 20, incidents: 4,
    status: '候选：图形链路', correlation: '已关联', correlatedWindows: 1, eventsLost: 0, reliable: true, drivers: [['nvlddmkm.sys', 1]] });
});
