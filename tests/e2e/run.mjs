// Runs every *.test.mjs of this folder in one Chromium, one test after another.
//   node tests/e2e/run.mjs [--kova PATH] [--out DIR] [--only TEXT] [--shard K/N | --side-by-side N]
// --shard K/N runs every N-th test from the K-th on, so N runs share the suite.
// --side-by-side N runs the N shards at once, each in its own Node and Chromium, and
// fails when one of them fails. A test spends more than half its time waiting on its
// page or its executable, so one CTest entry keeps a core about busy while the other
// cores run the CPU-bound suites.
// Each test gets `open` helpers whose pages are watched: any page error, console
// error or failed request fails the test. The pages come from one pool per run
// (page_pool.mjs): a page a test closed, or left open at its end, is emptied and lent
// to the next open. Without --kova the end-to-end tests are
// reported as skipped.
import { spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launchBrowser, openFakeShell, openPreview, openApp, startKova, outputDirectory, repoRoot } from './harness.mjs';
import { PagePool } from './page_pool.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const kova = option('--kova');
const out = outputDirectory(resolve(option('--out') || join(repoRoot, 'build', 'e2e-output')));
const only = option('--only');
const sideBySide = option('--side-by-side');
if (sideBySide !== undefined) {
  const count = Number(sideBySide);
  if (!(Number.isInteger(count) && count >= 1) || option('--shard')) {
    throw new Error('--side-by-side wants a count N >= 1 and no --shard');
  }
  const own = args.filter((_, at) => at !== args.indexOf('--side-by-side') && at !== args.indexOf('--side-by-side') + 1);
  const codes = await Promise.all(Array.from({ length: count }, (_, index) => new Promise((done) => {
    const child = spawn(process.execPath, [fileURLToPath(import.meta.url), ...own, '--shard', `${index + 1}/${count}`],
      { stdio: 'inherit' });
    child.on('exit', (code, signal) => done(code ?? (signal ? 1 : 0)));
  })));
  const failedShards = codes.flatMap((code, index) => (code === 0 ? [] : [`${index + 1}/${count}`]));
  console.log(failedShards.length ? `shards ${failedShards.join(', ')} failed` : `all ${count} shards passed`);
  process.exit(failedShards.length ? 1 : 0);
}
const [shard, shards] = (option('--shard') || '1/1').split('/').map(Number);
if (!(shards >= 1 && shard >= 1 && shard <= shards)) throw new Error(`--shard wants K/N with 1 <= K <= N`);

const tests = [];
globalThis.e2eTest = (name, body, { needsKova = false } = {}) => tests.push({ name, body, needsKova });

for (const file of readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort()) {
  await import(pathToFileURL(join(here, file)).href);
}

const browser = await launchBrowser();
const pool = new PagePool(browser);
let failed = 0;
let ran = 0;
const started = Date.now();
for (const [index, t] of tests.entries()) {
  if (index % shards !== shard - 1) continue;
  if (only && !t.name.includes(only)) continue;
  if (t.needsKova && !kova) {
    console.log(`skip ${t.name} (no --kova)`);
    continue;
  }
  const sessions = [];
  const keep = (session) => { sessions.push(session); return session; };
  const open = {
    fake: async (opts) => keep(await openFakeShell(pool, opts)),
    preview: async (opts) => keep(await openPreview(pool, opts)),
    app: async (url, opts) => keep(await openApp(pool, url, opts)),
  };
  const cleanups = [];
  const ctx = { browser, out, kova, open, startKova: async (options) => {
    const app = await startKova(kova, out, options);
    // Every page the test opened on this app may lose its back end from then on.
    const origin = new URL(app.launchUrl).origin;
    const onApp = (s) => { try { return new URL(s.page.url()).origin === origin; } catch { return false; } };
    app.onEnding(() => { for (const s of sessions.filter(onApp)) s.backEndEnds(); });
    cleanups.push(app.stop);
    return app;
  } };
  ran++;
  const testStart = Date.now();
  const took = () => `(${((Date.now() - testStart) / 1000).toFixed(1)} s)`;
  try {
    await t.body(ctx);
    const errors = sessions.flatMap((s) => s.unexpectedErrors());
    if (errors.length) throw new Error(`the page reported errors:\n  ${errors.join('\n  ')}`);
    console.log(`ok   ${t.name} ${took()}`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${t.name} ${took()}\n     ${String(e && e.stack ? e.stack : e).split('\n').join('\n     ')}`);
  } finally {
    for (const s of sessions) await s.close().catch(() => {});
    for (const stop of cleanups) await stop();
  }
}
await pool.close();
await browser.close();
console.log(`${ran - failed}/${ran} passed in ${((Date.now() - started) / 1000).toFixed(1)} s; output in ${out}`);
process.exit(failed ? 1 : 0);
