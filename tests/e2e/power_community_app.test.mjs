// The power plan page's community tab on the real executable against the outside
// services: signed in, the seeded plans are listed, one is liked and previewed into
// the import tab, and the active plan is shared (the service gets the trimmed name and
// the package).
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';
import { openRealAppWithServices } from './real_app.mjs';

const test = globalThis.e2eTest;

const FIRST = '9b2f3c1e-0000-4000-8000-000000000001';
const SECOND = '9b2f3c1e-0000-4000-8000-000000000002';
const communityStatus = (page, text) => waitUntil(page, (t) => document.getElementById('power-plan-community-status').textContent === t,
  text, text, 20000);
const logged = (services, path) => services.control({ op: 'log' }).requests.filter((r) => r.path === path);

test('power community app: signed in, the seeded plans are listed, liked, previewed and the active plan shared', async ({ open, startKova, kova }) => {
  const { page, services } = await openRealAppWithServices(open, startKova, kova);
  try {
    services.control({ op: 'account', create: { account: 'ann', password: 'secret-1' } });
    await page.click('.nav-btn[data-page="power-plan"]');
    await waitUntil(page, () => document.querySelectorAll('#power-plan-profile-list .profile').length > 0, null,
      'the power page with its library', 20000);
    const active = (await page.evaluate(() => window.invoke('power_plan', { request: { action: 'status' } })))
      .profiles.profiles.find((p) => p.active);
    const exported = await page.evaluate((id) => window.invoke('power_plan', { request: { action: 'manage_profiles',
      profile: { operation: 'export', id } } }), active.id);
    const pack = exported.profiles.transfer.document;
    services.control({ op: 'community', plans: [
      { id: FIRST, name: '竞技低延迟', author: 'kai', description: '', likes: 3, dislikes: 1, document: pack },
      { id: SECOND, name: '安静办公', author: 'lee', description: '低噪音', likes: 0, dislikes: 0, document: pack }] });
    const login = await page.evaluate(() => window.invoke('account', { request: { action: 'login', account: 'ann',
      password: 'secret-1', rememberPassword: false, autoLogin: false } }));
    assert.equal(login.phase, 'authenticated');

    await page.click('#power-tab-community');
    await communityStatus(page, '找到 2 个已发布方案');
    assert.deepEqual(await page.$$eval('.power-community-name', (list) => list.map((n) => n.textContent)), ['安静办公', '竞技低延迟']);
    const listed = logged(services, '/api/v1/power-plans');
    assert.equal(listed.at(-1).query, 'q=&sort=recent');

    const first = page.locator('.power-community-card', { hasText: '竞技低延迟' });
    await first.locator('.power-community-react[title="喜欢"]').click();
    await communityStatus(page, '评价已更新');
    assert.equal(await first.locator('.power-community-react[title="喜欢"]').getAttribute('aria-pressed'), 'true');
    assert.equal(await first.locator('.power-community-react[title="喜欢"]').getAttribute('aria-label'), '喜欢 竞技低延迟，4 人');
    assert.deepEqual(logged(services, `/api/v1/power-plans/${FIRST}/reaction`).map((r) => JSON.parse(r.body)), [{ value: 1 }]);

    await first.locator('.power-community-preview').click();
    await communityStatus(page, '已打开“竞技低延迟”的本机预览');
    assert.equal(await page.getAttribute('#power-tab-import', 'aria-selected'), 'true');
    await waitUntil(page, () => document.getElementById('power-plan-transfer-status').textContent.includes('个 AC/DC 改动'),
      null, 'the preview', 20000);

    await page.click('#power-tab-library');
    await page.click('.profile[data-active="true"] .power-profile-share');
    await page.fill('#power-plan-share-name', '  我的方案  ');
    await page.fill('#power-plan-share-description', '日常');
    await page.click('#btn-power-plan-share-submit');
    await page.click('#app-confirm-accept');
    await waitUntil(page, () => !document.getElementById('power-plan-share-dialog').open, null, 'the closed dialog', 20000);
    assert.equal(await page.textContent('#power-plan-community-status'), '已提交审核');
    const shared = logged(services, '/api/v1/power-plans/share').map((r) => JSON.parse(r.body));
    assert.equal(shared.length, 1);
    assert.equal(shared[0].name, '我的方案');
    assert.equal(shared[0].description, '日常');
    assert.equal(shared[0].document.format, 'brumel-power-plan');
    assert.equal(shared[0].document.settings.length, pack.settings.length);
  } finally {
    await services.stop();
  }
}, { needsKova: true });
