// The review page's face as its controllers drive it through window.reviewView: the
// helpers, the components column, the capture-chain column and the one dialog.
import assert from 'node:assert/strict';
import { text } from './expect.mjs';
import { openReview, capabilityReport, chainReport, installerStatus, toned, dialogShown } from './review_fixture.mjs';

const test = globalThis.e2eTest;

test('review view helpers: escaping, numbers, rows with missing values, icons, texts and buttons', async ({ open }) => {
  const { page } = await openReview(open);
  const out = await page.evaluate(() => {
    const v = window.reviewView;
    v.text('review-chain-state', '<b>x</b>', 'warning');
    v.button('btn-presentmon-conformance', '检查 <i>', 'play');
    const holder = document.createElement('div');
    holder.innerHTML = v.rows([['a<', null], ['b', undefined], ['c', 0], ['d', '"\'&']]);
    return {
      escaped: [v.escape('<a href="x">&\'</a>'), v.escape(null), v.escape(undefined), v.escape(0)],
      numbers: [v.number(1.236, 2), v.number(7.6), v.number(null, 1), v.number(Number.NaN), v.number(Infinity, 1), v.number('3', 1)],
      rows: Array.from(holder.querySelectorAll('.details-row')).map((r) => [r.querySelector('dt').textContent, r.querySelector('dd').textContent]),
      tags: holder.querySelectorAll('b, i').length,
      icon: v.icon('check').includes('<svg'),
      hidden: v.icon('check').includes('aria-hidden="true"'),
      unknown: v.icon('no-such-drawing'),
      state: [document.getElementById('review-chain-state').textContent, document.getElementById('review-chain-state').getAttribute('data-tone')],
      button: document.getElementById('btn-presentmon-conformance').textContent,
      buttonIcon: Boolean(document.querySelector('#btn-presentmon-conformance svg')),
      sameElement: v.get('review-notice') === document.getElementById('review-notice'),
      markupIcons: Array.from(document.querySelectorAll('#page-review [data-review-icon]')).every((e) => e.querySelector('svg')),
      table: Object.keys(window.reviewAssets.icons).length,
    };
  });
  assert.deepEqual(out.escaped, ['&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;', '', '', '0']);
  assert.deepEqual(out.numbers, ['1.24', '8', '不可读', '不可读', '不可读', '不可读']);
  assert.deepEqual(out.rows, [['a<', '未获得'], ['b', '未获得'], ['c', '0'], ['d', '"\'&']]);
  assert.equal(out.tags, 0);
  assert.equal(out.icon, true);
  assert.equal(out.hidden, true);
  assert.equal(out.unknown, '<span class="review-icon" aria-hidden="true"></span>');
  assert.deepEqual(out.state, ['<b>x</b>', 'warning']);
  assert.equal(out.button, '检查 <i>');
  assert.equal(out.buttonIcon, true);
  assert.equal(out.sameElement, true);
  assert.equal(out.markupIcons, true);
  assert.equal(out.table, 33);
  await page.evaluate(() => window.reviewView.notice('测量中', ''));
  assert.deepEqual(await toned(page, 'review-notice'), ['测量中', '']);
});
