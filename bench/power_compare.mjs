// The cost of a power-plan comparison on the library tab: the longest main-thread
// task from the dialog's "开始对照" to the frame after the table, for three plans and
// 140 settings (the size of a full scheme on a desktop machine).
//
//   node bench/power_compare.mjs [--runs 10] [--warmup 2] [--rows 140]
//
// The page runs in Chromium with the scripted fake shell, so the back end's answers
// cost nothing and every millisecond is the page's own. Each run returns to the list,
// opens the dialog, confirms the three plans and records a trace of the renderer's
// main thread (its RunTask events). After each run, the anchor: a plain render of the
// same table in the same page (its markup parsed into a new element, laid out and
// painted). Budgets: no task of a user action over 50 ms, the browser's own long-task
// limit, in the worst run; and the median run at most 3x the median plain render.
// Prints the median and the worst run; exits 0 when both are within budget, 1 over
// one, 2 when it could not measure (playwright-core or Chromium missing included).
import { figureText, runPageBenchmark } from './bench_figures.mjs';
import { longestTask, median, plainRenderTask, TRACE_CATEGORIES } from './renderer_tasks.mjs';

const BUDGET_MS = 50;
const BUDGET_RATIO = 3;
const PLANS = 3;
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const runs = option('--runs', 10);
const warmup = option('--warmup', 2);
const rowCount = option('--rows', 140);

const guid = (n) => `44444444-aaaa-4bbb-8ccc-${String(n).padStart(12, '0')}`;
const planList = (plan) => Array.from({ length: PLANS }, (_, n) => plan({ id: `p-${n}`, guid: guid(n), name: `方案 ${n + 1}`,
  kind: n === 0 ? 'original' : 'custom', active: n === 0 }));
const viewOf = (statusView, plans) => statusView({ active_guid: guid(0), profiles: { revision: 7, profiles: plans, recovery_required: false } });

// Every third setting has named options, every third units, the rest raw values; one
// plan of every tenth row failed to read.
const comparisonRow = (n) => ({
  name: `设置 ${n} · 处理器电源管理`, subgroup_guid: guid(1000 + (n % 12)), setting_guid: guid(2000 + n),
  options: n % 3 === 0 ? [{ index: 0, name: '禁用' }, { index: 1, name: '启用' }, { index: 2, name: '积极' }] : [],
  units: n % 3 === 1 ? '%' : '',
  values: Array.from({ length: PLANS }).map((_, p) => ({ ac: (n + p) % 3, dc: (n * p) % 5, snapshot_ac: n % 7 === 0 ? null : (n + p) % 3,
    snapshot_dc: n % 7 === 0 ? null : 1, ...(n % 10 === 0 && p === 2 ? { error: '读取失败：拒绝访问' } : {}) })),
});

async function main(verdicts) {
  // Imported here, so that a missing playwright-core is a benchmark that could not
  // measure, not one that failed to load.
  const { launchBrowser, openFakeShell } = await import('../tests/e2e/harness.mjs');
  const { PagePool } = await import('../tests/e2e/page_pool.mjs');
  const {
    accountStandIn, frameAnswers, powerRoutes, defaultRoutes, profileRoutes, statusView, plan, settled,
  } = await import('../tests/e2e/power_fixture.mjs');
  const plans = planList(plan);
  const view = viewOf(statusView, plans);
  const comparison = { profiles: plans.map((p) => ({ name: p.name })), rows: Array.from({ length: rowCount }, (_, n) => comparisonRow(n)) };
  const browser = await launchBrowser();
  try {
    const session = await openFakeShell(new PagePool(browser), {
      script: { answers: { ...frameAnswers, power_plan: powerRoutes({ ...defaultRoutes(), status: { value: view },
        manage_profiles: profileRoutes({ list: { value: view },
          compare: { value: { ...view, profiles: { ...view.profiles, comparison } } } }) }) } },
      beforeScripts: accountStandIn,
    });
    const { page } = session;
    await page.evaluate(() => window.loadPage('power-plan'));
    await settled(page);
    await page.click('#power-tab-library');
    await page.waitForFunction(() => document.querySelectorAll('#power-plan-profile-list .profile').length > 0
      && !document.getElementById('btn-power-plan-profile-refresh').disabled, null, { timeout: 30000 });

    const compare = async () => {
      if (await page.isVisible('#power-plan-profile-comparison')) await page.click('#btn-power-plan-profile-compare');
      await page.click('#btn-power-plan-profile-compare');
      await page.waitForSelector('#power-plan-compare-dialog[open]');
      const boxes = page.locator('#power-plan-compare-list input');
      for (let at = 0; at < PLANS; at++) if (!(await boxes.nth(at).isChecked())) await boxes.nth(at).check();
      await page.click('#btn-power-plan-compare-confirm');
      await page.waitForFunction((n) => document.querySelectorAll('#power-plan-profile-comparison .power-compare-row').length === n + 1
        && !document.getElementById('power-plan-compare-dialog').open, rowCount, { timeout: 30000 });
      // Let the frame after the table paint inside the measurement.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    };

    for (let i = 0; i < warmup; i++) await compare();
    const longest = [], plain = [];
    for (let i = 0; i < runs; i++) {
      // The way back to the list is an action of its own, measured with the comparison.
      await browser.startTracing(page, { categories: TRACE_CATEGORIES });
      await compare();
      longest.push(longestTask(await browser.stopTracing()));
      plain.push(await plainRenderTask(browser, page, '#power-plan-profile-comparison'));
    }
    const worst = Math.max(...longest), mid = median(longest), plainMid = median(plain);
    console.log(`power compare, ${PLANS} plans x ${rowCount} settings: longest task median ${mid.toFixed(1)} ms, ` +
      `worst ${worst.toFixed(1)} ms over ${runs} runs`);
    const what = `power compare, ${PLANS} plans x ${rowCount} settings`;
    const plainText = `a plain render of the same table's markup, ${figureText(plainMid, 'ms')}`;
    verdicts.atMost(`${what}, worst longest task`, worst, 'ms', `the browser's long-task limit; ${plainText}`, BUDGET_MS);
    verdicts.ratioAtMost(`${what}, median longest task against a plain render`, mid, plainMid,
      `${plainText}; ours ${figureText(mid, 'ms')}`, BUDGET_RATIO);
    await session.close();
  } finally {
    await browser.close();
  }
}

runPageBenchmark('power compare', main);
