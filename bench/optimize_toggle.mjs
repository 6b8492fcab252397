// The cost of one switch toggle on the optimize page: the longest main-thread task
// of a mouse toggle with the whole catalogue (30 cards) on screen.
//
//   node bench/optimize_toggle.mjs [--toggles 20] [--warmup 3]
//
// The page runs in Chromium with the scripted fake shell, so the back end's answers
// cost nothing and every millisecond is the page's own. For each toggle it records
// a trace of the renderer's main thread (its RunTask events: the handler, the
// re-render and the frame after it) and a PerformanceObserver for 'longtask', which
// the browser only reports above 50 ms. Budget: the longest task of a toggle stays
// under 16 ms (one frame). Prints the median and the worst toggle; exits 0 when the
// median is within budget, 1 over it, 2 when it could not measure.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openFakeShell, repoRoot } from '../tests/e2e/harness.mjs';
import { PagePool } from '../tests/e2e/page_pool.mjs';
import { ready, settled } from '../tests/e2e/optimize_fixture.mjs';
import { longestTask, median, TRACE_CATEGORIES } from './renderer_tasks.mjs';

const BUDGET_MS = 16;
const ID = 'pointer_accel_off';
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const toggles = option('--toggles', 20);
const warmup = option('--warmup', 3);

// The back end's own catalogue on the default simulated machine.
const rows = JSON.parse(readFileSync(join(repoRoot, 'tests/unit/ipc/golden/tweak_list.json'), 'utf8'));

async function main() {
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
    const longest = [];
    for (let i = 0; i < toggles; i++) {
      await browser.startTracing(page, { categories: TRACE_CATEGORIES });
      await toggle();
      longest.push(longestTask(await browser.stopTracing()));
    }
    const over50 = await page.evaluate(() => window.__longtasks);
    const mid = median(longest);
    const worst = Math.max(...longest);
    console.log(`optimize toggle, ${cards} cards: longest task median ${mid.toFixed(1)} ms, worst ${worst.toFixed(1)} ms ` +
      `over ${toggles} toggles (budget ${BUDGET_MS} ms); long tasks over 50 ms: ${over50.length}` +
      (over50.length ? ` (longest ${Math.max(...over50).toFixed(1)} ms)` : ''));
    await session.close();
    return mid <= BUDGET_MS ? 0 : 1;
  } finally {
    await browser.close();
  }
}

main().then((code) => process.exit(code), (e) => {
  console.error(`optimize toggle: could not measure: ${e && e.stack ? e.stack : e}`);
  process.exit(2);
});
