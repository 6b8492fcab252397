// The look that scripts and pages rely on: tokens, the content padding breakpoint,
// disabled buttons, toast colours and reduced motion.
import assert from 'node:assert/strict';

const test = globalThis.e2eTest;

const style = (page, selector, property) =>
  page.locator(selector).evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), property);

test('theme: tokens, the 1700 px padding step, disabled buttons and toast colours', async ({ open }) => {
  const session = await open.preview({ viewport: { width: 1699, height: 900 } });
  const { page } = session;
  const tokens = await page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    return ['--primary', '--ink', '--canvas', '--success', '--danger', '--sidebar-width']
      .map((t) => root.getPropertyValue(t).trim());
  });
  assert.deepEqual(tokens, ['#0066cc', '#1d1d1f', '#f5f5f7', '#16834a', '#c0363c', '214px']);
  assert.equal(await style(page, '#content', 'padding-left'), '28px');
  await page.setViewportSize({ width: 1700, height: 900 });
  assert.equal(await style(page, '#content', 'padding-left'), '48px');
  assert.equal(await style(page, '#app-topbar', 'height'), '32px');
  assert.equal(await style(page, '#sidebar', 'width'), '214px');

  await page.evaluate(() => {
    const b = document.createElement('button');
    b.className = 'btn-primary';
    b.id = 'probe-disabled';
    b.disabled = true;
    b.textContent = '不可用';
    document.querySelector('.sidebar-bottom').appendChild(b);
    for (const type of ['success', 'error', 'warning', 'info']) window.showToast(type, type);
  });
  assert.equal(await style(page, '#probe-disabled', 'opacity'), '0.4');
  assert.equal(await style(page, '#probe-disabled', 'background-color'), 'rgb(250, 250, 252)');
  const colours = await page.$$eval('.toast', (all) => all.map((t) => getComputedStyle(t).backgroundColor));
  assert.deepEqual(colours, ['rgb(22, 131, 74)', 'rgb(192, 54, 60)', 'rgb(154, 101, 0)', 'rgb(29, 29, 31)']);
});

test('theme: with reduced motion the page fade and the toast slide finish at once', async ({ open }) => {
  const { page } = await open.preview();
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.evaluate(() => window.showToast('提示', 'info'));
  assert.equal(await style(page, '.toast', 'transition-duration'), '1e-05s');
  await page.click('.nav-btn[data-page="power-plan"]');
  assert.equal(await style(page, '#page-power-plan', 'animation-duration'), '1e-05s');
});
