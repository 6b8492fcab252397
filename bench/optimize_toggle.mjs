// The cost of one switch toggle on the optimize page: the longest main-thread task
// of a mouse toggle with the whole catalogue (30 cards) on screen.
//
//   node bench/optimize_toggle.mjs [--toggles 20] [--warmup 3]
//
// The page runs in Chromium with the scripted fake shell, so the back end's answers
// cost nothing and every millisecond is the page's own. For each toggle it records
// a trace of the renderer's main thread (its RunTask events: the handler, the
// re-render and the frame after it) and a PerformanceObserver for 'longtask', which
// the browser only reports above 50 ms. After each toggle, the anchor: a plain render
// of the same cards in the same page (their markup parsed into a new element, laid
// out and painted). Budgets: the median longest task of a toggle stays under 16 ms (one
// frame), and at most 3x the median plain render. Prints the median and the worst
// toggle; exits 0 when both are within budget, 1 over one, 2 when it could not measure
// (playwright-core or Chromium missing included).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { figureText, runPageBenchmark } from './bench_figures.mjs';
import { longestTask, median, plainRenderTask, TRACE_CATEGORIES } from './renderer_tasks.mjs';

const BUDGET_MS = 16;
const BUDGET_RATIO = 3;
const ID = 'pointer_accel_off';
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const toggles = option('--toggles', 20);
const warmup = option('--warmup', 3);

async function main(verdicts) {
  // Imported here, so that a missing playwright-core is a benchmark that could not
  // measure, not one that failed to load.
  const { launchBrowser, openFakeShell, repoRoot } = await import('../tests/e2e/harness.mjs');
  const { PagePool } = await import('../tests/e2e/page_pool.mjs');
  const { ready, settled } = await import('../tests/e2e/optimize_fixture.mjs');
  // The back end's own catalogue on the default simulated machine.
  const rows = JSON.parse(readFileSync(join(repoRoot, 'tests/unit/ipc/golden/tweak_list.json'), 'utf8'));
  const browser = await launchBrowser();
  try {
    const session = await openFakeShell(new PagePool(browser), {
      script: { answers: { ...ready, tweak_list: { value: rows } } },
      beforeScripts: () => {
        window.__longtasks = [];
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) window.__longtasks.push(entry.duration);
        }).observe({ type: 'longtask', buffered: true });
      },
    });
    const { page } = session;
    await page.evaluate(() => window.loadPage('optimize'));
    await settled(page);
    // Every id has an underscore: the search shows the whole catalogue.
    await page.fill('#optimization-search', '_');
    const cards = await page.locator('#tweak-list-container .tweak').count();
    if (cards !== rows.length) throw new Error(`${cards} cards on screen, expected ${rows.length}`);

    const toggle = async () => {
      const target = !(await page.isChecked(`[data-opt-toggle="${ID}"]`));
      await page.evaluate(([id, on]) => {
        window.__fakeShell.answer('tweak_apply', { value: { applied: true, snapshot_id: 's', requires_reboot: false } });
        window.__fakeShell.answer('tweak_disable', { value: { applied: false, mode: 'exact_snapshot' } });
        window.__fakeShell.answer('tweak_probe', { value: { applied: on, current_value: { supported: true } } });
      }, [ID, target]);
      await page.click(`[data-tweak-id="${ID}"] .opt-switch`);
      await settled(page);
      // Let the frame after the re-render paint inside the measurement.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      if (await page.isChecked(`[data-opt-toggle="${ID}"]`) !== target) throw new Error('the toggle did not land');
    };

    for (let i = 0; i < warmup; i++) await toggle();
    await page.evaluate(() => { window.__longtasks.length = 0; });
    const longest = [], plain = [];
    for (let i = 0; i < toggles; i++) {
      await browser.startTracing(page, { categories: TRACE_CATEGORIES });
      await toggle();
      longest.push(longestTask(await browser.stopTracing()));
      plain.push(await plainRenderTask(browser, page, '#tweak-list-container'));
    }
    const over50 = await page.evaluate(() => window.__longtasks);
    const mid = median(longest), plainMid = median(plain);
    const worst = Math.max(...longest);
    console.log(`optimize toggle, ${cards} cards: longest task median ${mid.toFixed(1)} ms, worst ${worst.toFixed(1)} ms ` +
      `over ${toggles} toggles; long tasks over 50 ms: ${over50.length}` +
      (over50.length ? ` (longest ${Math.max(...over50).toFixed(1)} ms)` : ''));
    const plainText = `a plain render of the same ${cards} cards' markup, ${figureText(plainMid, 'ms')}`;
    verdicts.atMost(`optimize toggle, ${cards} cards, median longest task`, mid, 'ms', `one frame; ${plainText}`, BUDGET_MS);
    verdicts.ratioAtMost(`optimize toggle, ${cards} cards, median longest task against a plain render`, mid, plainMid,
      `${plainText}; ours ${figureText(mid, 'ms')}`, BUDGET_RATIO);
    await session.close();
  } finally {
    await browser.close();
  }
}

runPageBenchmark('optimize toggle', main);
