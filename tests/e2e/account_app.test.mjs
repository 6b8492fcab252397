// The account dialog on the real executable against the outside test service: an
// account made in the service signs in, the sidebar names it, and it signs out.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';
import { openRealAppWithServices } from './real_app.mjs';

const test = globalThis.e2eTest;

test('account app: sign in with a service account, the sidebar names it, sign out', async ({ open, startKova, kova }) => {
  const { page, services } = await openRealAppWithServices(open, startKova, kova);
  try {
    services.control({ op: 'account', create: { account: 'ann', password: 'secret-1' } });
    await waitUntil(page, () => window.accountAccess && window.accountAccess.isReady(), null, 'the first account reading', 20000);
    assert.equal(await page.textContent('#account-sidebar-status'), '未登录');
    await page.click('#account-open');
    await page.waitForSelector('#account-dialog[open]');
    await waitUntil(page, () => !document.getElementById('account-submit').disabled, null, 'the form enabled', 20000);
    await page.fill('#account-name', ' ann ');
    await page.fill('#account-password', 'secret-1');
    await page.click('#account-submit');
    await waitUntil(page, () => !document.getElementById('account-dialog').open, null, 'the sign-in closing the dialog', 20000);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('account-sidebar-label').textContent,
      document.getElementById('account-sidebar-status').textContent]), ['ann', '已登录']);
    await page.click('#account-open');
    await waitUntil(page, () => !document.getElementById('account-signed-in').hidden, null, 'the signed-in view');
    assert.equal(await page.textContent('#account-current-name'), 'ann');
    await page.click('#account-logout');
    await waitUntil(page, () => document.getElementById('account-sidebar-status').textContent === '未登录', null, 'the sign-out', 20000);
    assert.equal(await page.isVisible('#account-form'), true);
  } finally {
    await services.stop();
  }
}, { needsKova: true });

test('account app: a second tab follows a sign-in and a sign-out made in the other', async ({ open, startKova, kova }) => {
  const { app, session, page, services } = await openRealAppWithServices(open, startKova, kova);
  try {
    services.control({ op: 'account', create: { account: 'ann', password: 'secret-1' } });
    const second = await session.context.newPage();
    await second.goto(app.url);
    const sidebar = (p) => p.evaluate(() => [document.getElementById('account-sidebar-label').textContent,
      document.getElementById('account-sidebar-status').textContent]);
    for (const p of [page, second]) {
      await waitUntil(p, () => window.accountAccess && window.accountAccess.isReady(), null, 'the first account reading', 20000);
      assert.deepEqual(await sidebar(p), ['用户管理', '未登录']);
    }
    await page.click('#account-open');
    await waitUntil(page, () => !document.getElementById('account-submit').disabled, null, 'the form enabled', 20000);
    await page.fill('#account-name', 'ann');
    await page.fill('#account-password', 'secret-1');
    await page.click('#account-submit');
    await waitUntil(second, () => document.getElementById('account-sidebar-status').textContent === '已登录', null,
      'the second tab following the sign-in', 20000);
    assert.deepEqual(await sidebar(second), ['ann', '已登录']);
    await second.click('#account-open');
    await waitUntil(second, () => !document.getElementById('account-logout').hidden, null, 'the signed-in view');
    await second.click('#account-logout');
    await waitUntil(page, () => document.getElementById('account-sidebar-status').textContent === '未登录', null,
      'the first tab following the sign-out', 20000);
    assert.deepEqual(await sidebar(page), ['用户管理', '未登录']);
  } finally {
    await services.stop();
  }
}, { needsKova: true });
