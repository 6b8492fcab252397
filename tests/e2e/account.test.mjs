// The account dialog over scripted account answers: what the first answer shows,
// sign-in, registration, sign-out and the answers that arrive too late.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';
import { frameAnswers, signedOut, signedIn, watchToastsAndEvents, accountView, openAccountDialog } from './account_fixture.mjs';

const test = globalThis.e2eTest;
const routed = (routes) => ({ route: 'request.action', routes });
const openWith = (open, account, extra = {}) => open.fake({
  script: { answers: { ...frameAnswers, account, ...extra } }, beforeScripts: watchToastsAndEvents,
});
const ready = (page) => waitUntil(page, () => window.accountAccess.isReady(), null, 'the first account reading');
const requests = (page) => page.evaluate(() => window.__fakeShell.callsOf('account').map((c) => c.args.request));

test('account: the first answer decides the sidebar, the status line and the form', async ({ open }) => {
  const cases = [
    { name: 'unconfigured', answer: { value: { configured: false, authenticated: false, message: '账号服务地址无效。' } },
      want: { label: '用户管理', sidebar: '账号服务异常', line: '账号服务地址无效。', title: '欢迎使用 Kova', form: true, signedIn: false, submit: 'disabled' } },
    { name: 'signed out', answer: { value: signedOut() },
      want: { label: '用户管理', sidebar: '未登录', line: null, title: '欢迎使用 Kova', form: true, signedIn: false, submit: 'enabled' } },
    { name: 'signed in', answer: { value: signedIn('ann', { message: '已自动登录。' }) },
      want: { label: 'ann', sidebar: '已登录', line: '已自动登录。', title: '用户中心', form: false, signedIn: true, submit: 'enabled' } },
    { name: 'read fails', answer: { error: 'Error: 账号状态文件损坏' },
      want: { label: '用户管理', sidebar: '账号服务异常', line: '账号状态文件损坏', title: '欢迎使用 Kova', form: true, signedIn: false, submit: 'disabled' } },
  ];
  for (const c of cases) {
    const session = await openWith(open, c.answer);
    await ready(session.page);
    assert.deepEqual(await accountView(session.page), c.want, c.name);
    const first = await session.page.evaluate(() => ({
      status: window.accountAccess.getStatus(), ready: window.__accountEvents.at(-1).ready,
    }));
    assert.equal(first.ready, true, c.name);
    await session.close();
  }
  const preview = await open.preview();
  await waitUntil(preview.page, () => window.accountAccess && window.accountAccess.isReady(), null, 'the preview reading');
  const seen = await accountView(preview.page);
  assert.equal(seen.sidebar, '浏览器预览');
  assert.equal(seen.line, '浏览器预览不提供账号服务。');
});

test('account: the frame makes its first navigation only after the first account answer', async ({ open }) => {
  const { page } = await openWith(open, { held: true });
  await page.evaluate(() => {
    window.__entered = [];
    window.enterOptimizationPage = () => window.__entered.push('optimize');
    window.loadPage('optimize');
  });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.deepEqual(await page.evaluate(() => window.__entered), [], 'no page entered before the answer');
  await page.evaluate((s) => window.__fakeShell.release('account', { value: s }), signedOut());
  await waitUntil(page, () => window.__entered.length === 1, null, 'the first navigation');
});

test('account: registration checks the password in the page and returns to sign-in', async ({ open }) => {
  const { page } = await openWith(open, routed({
    status: { value: signedOut() },
    register: { value: { message: '注册成功。' } },
  }));
  await ready(page);
  await openAccountDialog(page);
  await page.click('#account-mode-toggle');
  assert.equal(await page.textContent('#account-dialog-title'), '创建你的 Kova 账号');
  assert.equal(await page.isVisible('#account-confirm-field'), true);
  assert.equal(await page.isVisible('#account-options'), false);
  assert.equal(await page.getAttribute('#account-password', 'placeholder'), '设置密码，至少 6 位');
  const cases = [
    { password: '密码密码密', confirm: '密码密码密', error: '密码长度不能少于 6 位。' },
    { password: '密码密码密码', confirm: '密码密码密吗', error: '两次输入的密码不一致。' },
  ];
  await page.fill('#account-name', '  小鲸  ');
  for (const c of cases) {
    await page.fill('#account-password', c.password);
    await page.fill('#account-confirm-password', c.confirm);
    await page.click('#account-submit');
    assert.equal(await page.textContent('#account-form-error'), c.error);
  }
  assert.equal((await requests(page)).filter((r) => r.action === 'register').length, 0, 'nothing sent');
  await page.fill('#account-password', '密码密码密码');
  await page.fill('#account-confirm-password', '密码密码密码');
  await page.click('#account-submit');
  await waitUntil(page, () => !document.getElementById('account-form-success').hidden, null, 'the success box');
  const register = (await requests(page)).find((r) => r.action === 'register');
  assert.deepEqual(register, { action: 'register', account: '小鲸', password: '密码密码密码', confirm_password: '密码密码密码' });
  const after = await page.evaluate(() => ({
    title: document.getElementById('account-dialog-title').textContent,
    name: document.getElementById('account-name').value,
    password: document.getElementById('account-password').value,
    confirm: document.getElementById('account-confirm-password').value,
    focused: document.activeElement && document.activeElement.id,
    success: document.getElementById('account-form-success').textContent,
    error: document.getElementById('account-form-error').hidden,
    toasts: window.__toasts,
    events: JSON.stringify(window.__accountEvents),
  }));
  assert.equal(after.title, '欢迎使用 Kova');
  assert.equal(after.name, '小鲸');
  assert.equal(after.password, '');
  assert.equal(after.confirm, '');
  assert.equal(after.focused, 'account-password');
  assert.equal(after.success, '注册成功！请使用刚注册的账号和密码登录。');
  assert.equal(after.error, true);
  assert.ok(after.toasts.includes('注册成功，请登录账号。'));
  assert.ok(!after.events.includes('密码密码密码'), 'no password in an event');
});

test('account: a name the back end refuses as too long comes back in the error box', async ({ open }) => {
  const { page } = await openWith(open, routed({
    status: { value: signedOut() },
    login: { error: 'Error: 账号或密码格式无效。' },
  }));
  await ready(page);
  await openAccountDialog(page);
  // Eleven Chinese characters: 33 bytes, inside the field's 32-character limit.
  const name = '一二三四五六七八九十壹';
  await page.fill('#account-name', name + 'x'.repeat(40));
  assert.equal(await page.inputValue('#account-name'), (name + 'x'.repeat(40)).slice(0, 32));
  await page.fill('#account-name', name);
  await page.fill('#account-password', 'secret-1');
  await page.click('#account-submit');
  await waitUntil(page, () => !document.getElementById('account-form-error').hidden, null, 'the error box');
  assert.equal(await page.textContent('#account-form-error'), '账号或密码格式无效。');
  assert.equal(await page.inputValue('#account-password'), '', 'the password is cleared after a failed submit');
  assert.equal((await requests(page)).find((r) => r.action === 'login').account, name);
});

test('account: saved password, the two options and a sign-in that closes the dialog', async ({ open }) => {
  const { page } = await openWith(open, routed({
    status: { sequence: [{ value: signedOut({ savedAccount: 'ann', hasSavedPassword: true, rememberPassword: true }) },
      { value: signedOut({ savedAccount: 'ann', hasSavedPassword: true, rememberPassword: true }) },
      { value: signedIn('ann') }] },
    login: { value: signedIn('ann', { message: '登录成功。' }) },
  }));
  await ready(page);
  await openAccountDialog(page);
  const hint = () => page.evaluate(() => {
    const p = document.getElementById('account-password');
    return { placeholder: p.placeholder, required: p.required };
  });
  assert.equal(await page.inputValue('#account-name'), 'ann');
  assert.deepEqual(await hint(), { placeholder: '已保存密码，可直接登录', required: false });
  await page.fill('#account-name', 'bob');
  assert.deepEqual(await hint(), { placeholder: '输入密码', required: true });
  await page.fill('#account-name', ' ann ');
  assert.deepEqual(await hint(), { placeholder: '已保存密码，可直接登录', required: false });
  const boxes = () => page.evaluate(() => [document.getElementById('account-remember-password').checked,
    document.getElementById('account-auto-login').checked]);
  assert.deepEqual(await boxes(), [true, false]);
  await page.uncheck('#account-remember-password');
  await page.check('#account-auto-login');
  assert.deepEqual(await boxes(), [true, true], 'auto-login ticks remember');
  await page.uncheck('#account-remember-password');
  assert.deepEqual(await boxes(), [false, false], 'clearing remember clears auto-login');
  await page.check('#account-auto-login');
  const generation = await page.evaluate(() => window.accountAccess.getSessionGeneration());
  await page.click('#account-submit');
  await waitUntil(page, () => !document.getElementById('account-dialog').open, null, 'the dialog closing');
  assert.deepEqual((await requests(page)).find((r) => r.action === 'login'),
    { action: 'login', account: 'ann', password: '', remember_password: true, auto_login: true });
  const seen = await accountView(page);
  assert.equal(seen.label, 'ann');
  assert.equal(seen.sidebar, '已登录');
  assert.ok(await page.evaluate((g) => window.accountAccess.getSessionGeneration() > g, generation));
  assert.ok((await page.evaluate(() => window.__toasts)).some((t) => t.includes('ann')));
});

test('account: the eye button and the mode button reset the password field', async ({ open }) => {
  const { page } = await openWith(open, { value: signedOut() });
  await ready(page);
  await openAccountDialog(page);
  const eye = () => page.evaluate(() => {
    const b = document.getElementById('account-password-visibility');
    return [document.getElementById('account-password').type, b.getAttribute('aria-pressed'), b.getAttribute('aria-label')];
  });
  assert.deepEqual(await eye(), ['password', 'false', '显示密码']);
  await page.click('#account-password-visibility');
  assert.deepEqual(await eye(), ['text', 'true', '隐藏密码']);
  await page.click('#account-mode-toggle');
  assert.deepEqual(await eye(), ['password', 'false', '显示密码']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'account-name');
  await page.click('#account-mode-toggle');
  assert.equal(await page.textContent('#account-mode-toggle'), '创建 Kova 账号 ↗');
  await page.keyboard.press('Escape');
  await waitUntil(page, () => !document.getElementById('account-dialog').open, null, 'Escape closing the dialog');
});

test('account: a status answer held over a sign-out is dropped', async ({ open }) => {
  const { page } = await openWith(open, routed({
    status: { sequence: [{ value: signedIn('ann') }, { held: true }] },
    logout: { value: signedOut({ message: '已退出账号。' }) },
  }));
  await ready(page);
  // Opening re-reads the status; that answer is held back.
  await openAccountDialog(page);
  await page.click('#account-logout');
  await waitUntil(page, () => document.getElementById('account-sidebar-status').textContent === '未登录', null, 'the sign-out');
  await page.evaluate((s) => window.__fakeShell.release('account', { value: s }), signedIn('ann'));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  const seen = await accountView(page);
  assert.equal(seen.sidebar, '未登录');
  assert.equal(seen.form, true);
  assert.equal(seen.line, null, 'the routine sign-out message stays hidden');
  assert.ok((await page.evaluate(() => window.__toasts)).includes('已退出账号。'));
});

test('account: routine messages stay hidden while signed out, failures show', async ({ open }) => {
  const cases = [
    ['账号状态已读取。', null], ['请先登录账号。', null], ['已退出账号。', null], ['', null],
    ['注册成功，请登录账号。', null], ['账号服务暂时不可用。', '账号服务暂时不可用。'],
  ];
  const { page } = await openWith(open, { value: signedOut() });
  await ready(page);
  for (const [message, line] of cases) {
    await page.evaluate((s) => window.__fakeShell.answer('account', { value: s }), signedOut({ message }));
    await page.evaluate(() => window.accountAccess.refresh());
    assert.equal((await accountView(page)).line, line, JSON.stringify(message));
  }
});

test('account: the status is read every 3 s while signed in, every 30 s while signed out, and at once when shown again', async ({ open }) => {
  const { page } = await open.fake({
    clock: true, script: { answers: { ...frameAnswers, account: { value: signedIn('ann') } } },
  });
  await page.clock.runFor(10);
  const reads = () => page.evaluate(() => window.__fakeShell.callsOf('account').length);
  assert.equal(await reads(), 1);
  await page.clock.runFor(3000);
  assert.equal(await reads(), 2);
  await page.clock.runFor(3000);
  assert.equal(await reads(), 3);
  await page.evaluate((s) => window.__fakeShell.answer('account', { value: s }), signedOut());
  await page.clock.runFor(3000);
  assert.equal(await reads(), 4, 'the read that finds the sign-out');
  await page.clock.runFor(27000);
  assert.equal(await reads(), 4, 'signed out, no read before half a minute');
  await page.clock.runFor(3000);
  assert.equal(await reads(), 5);
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await page.clock.runFor(1);
  assert.equal(await reads(), 6, 'shown again, read at once');
});

test('account: a tab follows a sign-in of another tab at once, and a session the service ended says so', async ({ open }) => {
  const ENDED = '登录已失效：账号服务已结束此次会话，请重新登录。';
  const { page } = await open.fake({
    clock: true, script: { answers: { ...frameAnswers, account: { value: signedOut() } } }, beforeScripts: watchToastsAndEvents,
  });
  await page.clock.runFor(10);
  assert.equal((await accountView(page)).sidebar, '未登录');
  // Another tab of the page signed in: its note in the shared storage reaches this one.
  await page.evaluate((s) => window.__fakeShell.answer('account', { value: s }), signedIn('ann'));
  await page.evaluate(() => window.dispatchEvent(new StorageEvent('storage', { key: 'brumel.account-changed', newValue: '1' })));
  await page.clock.runFor(1);
  assert.deepEqual([(await accountView(page)).label, (await accountView(page)).sidebar], ['ann', '已登录']);
  // The service ended the session: the next read signs out with the back end's reason.
  await page.evaluate((s) => window.__fakeShell.answer('account', { value: s }), signedOut({ message: ENDED }));
  await page.clock.runFor(3000);
  const seen = await accountView(page);
  assert.deepEqual([seen.label, seen.sidebar, seen.line], ['用户管理', '未登录', ENDED]);
  assert.ok((await page.evaluate(() => window.__toasts)).includes(ENDED), 'said, not only shown in the closed dialog');
});
