// Every text from the back end carries markup; none of it may become an element.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';

const test = globalThis.e2eTest;
const HOSTILE = '<img src=x onerror="window.__pwned=(window.__pwned||0)+1">"\'&';

test('hostile back-end texts reach the page as text only', async ({ open }) => {
  const { page } = await open.fake({
    script: {
      answers: {
        startup_recovery_status: { error: HOSTILE },
        resident_status: { error: HOSTILE },
        hardware_tuning_recovery_status: { value: { pl1_recorded: true, pl2_recorded: true, startup_status: 1 } },
        hardware_tuning_sensor_backend_action: { sequence: [{ value: HOSTILE }, { error: HOSTILE }] },
      },
      window: { fail: { minimize: HOSTILE, close: HOSTILE } },
    },
    beforeScripts: () => {
      window.__toasts = [];
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains('toast')) window.__toasts.push(n.textContent);
      }).observe(document, { childList: true, subtree: true });
    },
  });
  await waitUntil(page, () => !document.getElementById('hardware-recovery').hidden, null, 'the banner');
  await page.evaluate((h) => window.__fakeShell.push('background-restore-error', h), HOSTILE);
  await page.click('#window-minimize');
  await page.click('#hardware-recovery-pl1');
  await waitUntil(page, () => window.__toasts.length >= 3, null, 'the toasts');
  await page.click('#hardware-recovery-refresh');
  await page.waitForFunction(() => !document.getElementById('hardware-recovery-pl1').disabled);
  await page.click('#hardware-recovery-pl1');
  await waitUntil(page, () => document.getElementById('hardware-recovery-message').textContent.startsWith('恢复未完成'),
    null, 'the failed restore');
  await page.evaluate((h) => {
    window.requestAppConfirmation(h, h, h, { kicker: h, icon: h });
    window.showToast(h, h);
    window.setStatus(h);
    window.BrumelDriverGroups.classify(h);
  }, HOSTILE);
  await page.waitForSelector('#app-confirm-modal[open]');
  await page.keyboard.press('Escape');
  await page.evaluate((h) => window.openDiagnosticDetails('<p>' + window.escapeHtml(h) + '</p>', h), HOSTILE);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
  const seen = await page.evaluate(() => ({
    images: document.querySelectorAll('img:not(.logo-icon img)').length,
    pwned: window.__pwned || 0,
    toasts: window.__toasts,
    message: document.getElementById('hardware-recovery-message').textContent,
    detail: document.getElementById('diagnostic-detail-content').textContent,
    title: document.getElementById('diagnostic-detail-title').textContent,
  }));
  assert.equal(seen.images, 0);
  assert.equal(seen.pwned, 0);
  assert.ok(seen.toasts.includes('退出前恢复失败，工具已保持运行：' + HOSTILE), JSON.stringify(seen.toasts));
  assert.ok(seen.toasts.includes('窗口操作失败：' + HOSTILE));
  assert.ok(seen.toasts.includes(HOSTILE));
  assert.equal(seen.message, '恢复未完成：' + HOSTILE + '；请刷新状态后检查。');
  assert.equal(seen.detail, HOSTILE);
  assert.equal(seen.title, HOSTILE);
  assert.equal(await page.evaluate(() => window.escapeHtml('&<>"\'')), '&amp;&lt;&gt;&quot;&#039;');
});
