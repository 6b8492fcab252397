// The power plan page's community tab and share dialog in the fake shell: only the
// latest list answer counts, reactions withdraw when pressed again, a preview goes
// through the import tab, and the share dialog checks its lengths before it asks.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';
import { openPower, profileRoutes, statusView, plan, requests, settled, textOf, OTHER } from './power_fixture.mjs';

const test = globalThis.e2eTest;

const card = (over = {}) => ({ id: '9b2f3c1e-0000-4000-8000-000000000001', name: '竞技低延迟', author: 'kai', settingsCount: 12,
  description: '', likes: 3, dislikes: 1, myReaction: 1, ...over });
const doc = { format: 'brumel-power-plan', schema: 1, name: '竞技低延迟', description: '', settings: [] };
const communityCalls = (page) => page.evaluate(() => window.__fakeShell.callsOf('power_plan_community').map((c) => c.args.request));
const communityStatus = (page, text) => waitUntil(page, (t) => document.getElementById('power-plan-community-status').textContent === t,
  text, text);
const cards = (page) => page.$$eval('.power-community-card', (list) => list.map((c) => [...c.querySelectorAll('p')]
  .map((p) => p.textContent).concat([...c.querySelectorAll('.power-community-react')]
    .map((b) => `${b.getAttribute('aria-label')}|${b.getAttribute('aria-pressed')}`))));

const libraryView = statusView({ profiles: { revision: 7, recovery_required: false, profiles: [plan(),
  plan({ id: 'p-2', guid: OTHER, name: '日常', kind: 'custom', active: false })] } });

async function openCommunity(open, community) {
  const { page } = await openPower(open, { routes: { status: { value: libraryView }, manage_profiles: profileRoutes({
    list: { value: libraryView }, preview_import: { value: statusView({ profiles: { revision: 7, profiles: [plan()],
      transfer: { document: doc, source_guid: OTHER, differences: [], issues: [], skipped_settings: [], retained_local_settings: 0 } } }) },
    export: { value: statusView({ profiles: { revision: 7, profiles: [plan()], transfer: { document: doc } } }) } }) } });
  await settled(page);
  await page.evaluate((spec) => window.__fakeShell.answer('power_plan_community', { route: 'request.action', routes: spec }), community);
  return page;
}

test('power community: the latest list counts, a liked plan pressed again withdraws, a preview opens the import tab', async ({ open }) => {
  const page = await openCommunity(open, { list: { held: true }, reaction: { value: { plan: card({ likes: 2, myReaction: 0 }) } },
    detail: { value: { document: doc } } });
  await page.click('#power-tab-community');
  await page.fill('#power-plan-community-query', '  竞技  ');
  await page.selectOption('#power-plan-community-sort', 'likes');
  assert.equal(await page.isDisabled('#power-plan-community-refresh'), true);
  assert.deepEqual(await communityCalls(page), [{ action: 'list', query: '', sort: 'recent' }, { action: 'list', query: '竞技', sort: 'likes' }]);
  await page.evaluate(([a, b]) => {
    window.__fakeShell.release('power_plan_community', { value: { plans: a } });
    window.__fakeShell.release('power_plan_community', { value: { plans: b } });
  }, [[card({ name: '过期' }), card({ name: '过期 2' })], [card()]]);
  await communityStatus(page, '找到 1 个已发布方案');
  assert.deepEqual(await cards(page), [['竞技低延迟', 'kai · 12 项设置', '暂无简介', '喜欢 竞技低延迟，3 人|true', '不喜欢 竞技低延迟，1 人|false']]);
  assert.equal(await page.isDisabled('#power-plan-community-refresh'), false);

  await page.click('.power-community-react[title="喜欢"]');
  await communityStatus(page, '评价已更新');
  assert.deepEqual((await communityCalls(page)).at(-1), { action: 'reaction', id: card().id, value: 0 });
  assert.deepEqual((await cards(page))[0].slice(3), ['喜欢 竞技低延迟，2 人|false', '不喜欢 竞技低延迟，1 人|false']);
  await page.click('.power-community-react[title="不喜欢"]');
  await communityStatus(page, '评价已更新');
  assert.equal((await communityCalls(page)).at(-1).value, -1);

  await page.click('.power-community-preview');
  await communityStatus(page, '已打开“竞技低延迟”的本机预览');
  assert.deepEqual((await communityCalls(page)).at(-1), { action: 'detail', id: card().id });
  const previewed = (await requests(page)).filter((r) => r.profile?.operation === 'preview_import');
  assert.deepEqual(previewed.map((r) => JSON.parse(r.profile.document)), [doc]);
  assert.equal(await page.getAttribute('#power-tab-import', 'aria-selected'), 'true');

  await page.evaluate(() => window.__fakeShell.answer('power_plan_community', { error: '请先登录账号。' }));
  await page.click('#power-tab-community');
  await communityStatus(page, '社区读取失败：请先登录账号。');
});

test('power share: lengths in UTF-16 units checked before asking; the exported plan is submitted', async ({ open }) => {
  const page = await openCommunity(open, { share: { sequence: [{ error: '投稿名称或简介长度无效。' }, { value: { message: '已进入审核队列' } }] } });
  await page.click('#power-tab-library');
  await page.click('.profile[data-active="false"] .power-profile-share');
  assert.equal(await page.inputValue('#power-plan-share-name'), '日常');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'power-plan-share-name');
  const refusals = [];
  for (const [name, description] of [['😀'.repeat(33), ''], ['   ', ''], ['日常', 'x'.repeat(501)]]) {
    await page.locator('#power-plan-share-name').evaluate((input, v) => { input.value = v; }, name);
    await page.locator('#power-plan-share-description').evaluate((input, v) => { input.value = v; }, description);
    await page.click('#btn-power-plan-share-submit');
    refusals.push(await textOf(page, 'power-plan-share-feedback'));
  }
  assert.deepEqual(refusals, Array(3).fill('请检查名称和简介长度。'));
  assert.equal(await page.isVisible('#app-confirm-modal[open]'), false);

  await page.fill('#power-plan-share-name', '😀'.repeat(32));
  await page.fill('#power-plan-share-description', 'x'.repeat(500));
  await page.click('#btn-power-plan-share-submit');
  await page.waitForSelector('#app-confirm-modal[open]');
  assert.equal(await textOf(page, 'app-confirm-message'), `提交“${'😀'.repeat(32)}”的完整 AC/DC 数据供管理员审核？发布后其他用户可下载，但不会自动应用。`);
  await page.click('#app-confirm-accept');
  await waitUntil(page, () => document.getElementById('power-plan-share-feedback').textContent.startsWith('分享未完成'), null, 'refused');
  assert.equal(await textOf(page, 'power-plan-share-feedback'), '分享未完成：投稿名称或简介长度无效。');
  assert.equal(await page.evaluate(() => document.getElementById('power-plan-share-dialog').open), true);
  await page.click('#btn-power-plan-share-submit');
  await page.click('#app-confirm-accept');
  await waitUntil(page, () => !document.getElementById('power-plan-share-dialog').open, null, 'the closed dialog');
  assert.deepEqual([await textOf(page, 'power-plan-community-status'), await textOf(page, 'power-plan-profile-status')],
    ['已进入审核队列', '已进入审核队列']);
  assert.deepEqual((await communityCalls(page)).at(-1), { action: 'share', document: doc, name: '😀'.repeat(32),
    description: 'x'.repeat(500) });
  assert.deepEqual((await requests(page)).filter((r) => r.profile?.operation === 'export').map((r) => r.profile.id), ['p-2', 'p-2']);
});
