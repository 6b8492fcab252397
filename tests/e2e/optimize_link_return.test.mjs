// The optimize page when the desktop stops answering and comes back while a switch's
// write is still out or a dialog is open: those hold the page's list read back, and
// the read the desktop's return asked for runs once they have ended.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';
import { catalogue, openOptimize, card, notice } from './optimize_fixture.mjs';

const test = globalThis.e2eTest;
const UNREACHABLE = '无法连接 Kova 桌面程序：它已退出或没有响应';
const ID = 'pointer_accel_off';

const reads = (page) => page.evaluate(() => window.__fakeShell.callsOf('tweak_list').length);
const enabledSwitches = (page) => page.$$eval('#page-optimize [data-opt-toggle]:not([disabled])', (list) => list.length);

test('optimize: the desktop answering again during a write or a dialog reads the list once they have ended', async ({ open }) => {
  const fresh = catalogue().map((r) => (r.id === ID ? { ...r, applied: true, can_revert: true } : r));
  const holds = [
    { what: 'a write', hold: (page) => page.click(`${card(ID)} .opt-switch`),
      held: (page) => waitUntil(page, () => window.__fakeShell.callsOf('tweak_apply').length === 1, null, 'the write sent'),
      end: (page) => page.evaluate(() => window.__fakeShell.release('tweak_apply',
        { value: { applied: true, snapshot_id: 's1', requires_reboot: false } })) },
    { what: 'a dialog', hold: (page) => page.click(`${card('game_dvr_capture_off')} .opt-switch`),
      held: (page) => page.waitForSelector('#optimization-dialog[open]'),
      end: (page) => page.keyboard.press('Escape') },
  ];
  for (const { what, hold, held, end } of holds) {
    const { page } = await openOptimize(open, { link: { state: 'open' }, answers: {
      tweak_list: { sequence: [{ value: catalogue() }, { value: fresh }] },
      tweak_apply: { held: true },
      tweak_probe: { value: { applied: true, current_value: { supported: true } } },
    } });
    const switches = await enabledSwitches(page);
    await hold(page);
    await held(page);
    await page.evaluate((m) => window.__fakeShell.setLink('unreachable', m), UNREACHABLE);
    assert.equal((await notice(page)).text, UNREACHABLE, what);
    await page.evaluate(() => window.__fakeShell.setLink('open'));
    assert.equal(await reads(page), 1, `no read while ${what} is out`);
    await end(page);
    await waitUntil(page, () => window.__fakeShell.callsOf('tweak_list').length === 2
      && document.getElementById('optimization-notice').textContent.startsWith('系统状态已更新'), null,
    `the list read once ${what} has ended`);
    assert.equal(await enabledSwitches(page), switches, what);
    // The entry as the second read has it.
    assert.equal(await page.isChecked(`${card(ID)} [data-opt-toggle]`), true, what);
  }
});
