// The optimize page with a keyboard in the fake shell: the control used keeps the
// focus across the re-render after its read-back, and every control draws the focus
// ring under keyboard focus.
import assert from 'node:assert/strict';
import { text, waitUntil } from './expect.mjs';
import { openOptimize, settled, card } from './optimize_fixture.mjs';

const test = globalThis.e2eTest;

// Which control has the focus, named the way the page names it.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return 'body';
  if (el.id) return '#' + el.id;
  for (const a of ['data-opt-toggle', 'data-opt-test', 'data-opt-detail']) {
    if (el.hasAttribute(a)) return `[${a}="${el.getAttribute(a)}"]`;
  }
  return el.tagName;
});

// After window.__hold(), answers of the named commands wait until window.__release()
// lets them and every later one through.
const holdAnswers = (page, commands) => page.evaluate((names) => {
  const real = window.invoke;
  const held = [];
  let holding = false;
  window.__hold = () => { holding = true; };
  window.__release = () => {
    holding = false;
    held.splice(0).forEach((go) => go());
  };
  window.invoke = (command, args) => (holding && names.includes(command)
    ? new Promise((resolve, reject) => held.push(() => real(command, args).then(resolve, reject)))
    : real(command, args));
  window.__held = () => held.length;
}, commands);

test('optimize: the control used keeps the keyboard focus after its answer and read-back', async ({ open }) => {
  const { page } = await openOptimize(open, { answers: {
    tweak_apply: { value: { applied: true, snapshot_id: 's1', requires_reboot: false } },
    tweak_probe: { value: { applied: true, current_value: { supported: true } } },
  } });
  await holdAnswers(page, ['tweak_apply', 'tweak_probe', 'tweak_list']);
  const cases = [
    { name: 'Space on a switch', control: '[data-opt-toggle="pointer_accel_off"]', key: 'Space',
      next: '[data-opt-test="pointer_accel_off"]', feedback: ['pointer_accel_off', '已应用并回读。'] },
    { name: 'accepting the confirmation of a switch', control: '[data-opt-toggle="game_dvr_capture_off"]', key: 'Space',
      confirm: true, next: '[data-opt-test="game_dvr_capture_off"]', feedback: ['game_dvr_capture_off', '已应用并回读。'] },
    { name: '验证状态', control: '[data-opt-test="sysmain_off"]', key: 'Enter', next: '[data-opt-detail="sysmain_off"]',
      feedback: ['sysmain_off', /^验证完成 · /] },
    { name: 'the refresh button', control: '#optimization-refresh', key: 'Enter', next: '#btn-one-click' },
  ];
  for (const c of cases) {
    await page.evaluate(() => window.__hold());
    await page.focus(c.control);
    await page.keyboard.press(c.key);
    if (c.confirm) {
      await page.waitForSelector('#optimization-dialog[open]');
      await page.focus('#optimization-confirm');
      await page.keyboard.press('Enter');
    }
    // The answers are still out: the page rests and the control with it.
    await waitUntil(page, () => window.__held() > 0, null, `${c.name}: a command waits for its answer`);
    assert.equal(await page.isDisabled(c.control), true, c.name);
    await page.evaluate(() => window.__release());
    await settled(page);
    assert.equal(await focused(page), c.control, c.name);
    if (c.feedback) {
      const [id, expected] = c.feedback;
      const got = await text(page, `${card(id)} .opt-feedback`);
      if (expected instanceof RegExp) assert.match(got, expected, c.name);
      else assert.equal(got, expected, c.name);
    }
    // The next Tab goes on from there, not from the top of the list.
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), c.next, c.name);
  }
});

test('optimize: the focus ring under keyboard focus, inputs included', async ({ open }) => {
  const { page } = await openOptimize(open);
  const ring = { style: 'solid', width: '2px', color: 'rgb(0, 113, 227)', offset: '-2px' };
  // Each control is reached with Tab from the one before it; the switch draws the ring on its track.
  const cases = [
    { from: '[data-opt-view="rejected"]', control: '#optimization-search' },
    { from: '#optimization-categories button:last-child', control: '#optimization-state-filter' },
    { from: '#optimization-search', control: '#optimization-categories button:first-child' },
    { from: '[data-opt-detail="timer_precision"]', control: '[data-opt-toggle="pointer_accel_off"]',
      drawn: `${card('pointer_accel_off')} .opt-switch-track` },
    { from: '[data-opt-toggle="pointer_accel_off"]', control: '[data-opt-test="pointer_accel_off"]' },
  ];
  for (const c of cases) {
    await page.focus(c.from);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate((s) => document.activeElement === document.querySelector(s), c.control), true,
      `Tab reaches ${c.control}`);
    const got = await page.locator(c.drawn || c.control).evaluate((el) => {
      const s = getComputedStyle(el);
      return { style: s.outlineStyle, width: s.outlineWidth, color: s.outlineColor, offset: s.outlineOffset };
    });
    assert.deepEqual(got, ring, c.control);
  }
});
