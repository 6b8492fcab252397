// One Chromium for the whole run and three ways to open the front end in it:
// a scripted fake shell (page logic), a plain browser preview (no bridge), and the
// real executable's loopback host on the simulated machine.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, existsSync, statSync } from 'node:fs';
import { join, dirname, extname, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');
const frontendRoot = join(repoRoot, 'frontend');
const fakeShellSource = readFileSync(join(here, 'fake_shell.js'), 'utf8');
// Pages in fake and preview mode come from this origin, served from frontend/.
export const PAGE_ORIGIN = 'http://kova.test';

const MIME = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml', '.png': 'image/png',
};

// launch() gives Chromium a fresh temporary --user-data-dir of its own each run.
// As root Chromium does not start with its sandbox, so the flag is given there only
// (Playwright starts it without one unless told otherwise).
export async function launchBrowser() {
  const asRoot = process.getuid?.() === 0;
  return chromium.launch({
    executablePath: process.env.KOVA_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', ...(asRoot ? ['--no-sandbox'] : []), '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// Collects every page error and console error; a test ends with none.
function watchErrors(page) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
  // A failed load names its address: the browser's own line does not.
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const failedLoad = m.text().startsWith('Failed to load resource') && m.location()?.url;
    errors.push(`console error: ${m.text()}${failedLoad ? ` (${m.location().url})` : ''}`);
  });
  // The bridge's event stream is a long fetch that ends whenever the host cuts it (a
  // page far behind, the app closing); the bridge reconnects and carries on, which the
  // event tests check event by event. The liveness check gives up on a desktop that
  // does not answer in time, which the link tests check by what the page says.
  page.on('requestfailed', (r) => {
    if (['/__bridge/events', '/__bridge/alive'].includes(new URL(r.url()).pathname)) return;
    errors.push(`request failed: ${r.url()} ${r.failure()?.errorText}`);
  });
  return errors;
}

async function serveFrontend(context) {
  await context.route(`${PAGE_ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    let path = decodeURIComponent(url.pathname);
    if (path === '/' || path === '') path = '/index.html';
    const file = resolve(frontendRoot, '.' + path);
    if (!file.startsWith(frontendRoot + sep) || !existsSync(file) || !statSync(file).isFile()) {
      return route.fulfill({ status: 404, body: 'not found' });
    }
    return route.fulfill({
      status: 200,
      headers: { 'content-type': MIME[extname(file)] || 'application/octet-stream' },
      body: readFileSync(file),
    });
  });
}

// What a page sees of a back end that went away: its calls to the bridge are refused
// (nothing listens) or reset (a call in flight when the process ended), its event
// stream is cut mid-chunk, and the browser says so on its console; a call on its way
// when the page saw the loss is given up (aborted). Nothing else is the back end's going.
const GONE = /net::ERR_(ABORTED|CONNECTION_REFUSED|CONNECTION_RESET|CONNECTION_CLOSED|SOCKET_NOT_CONNECTED|EMPTY_RESPONSE|INCOMPLETE_CHUNKED_ENCODING)\b/;
const BRIDGE = /http:\/\/127\.0\.0\.1:\d+\/__bridge\//;
export const goneBackEnd = (line) => GONE.test(line) &&
  ((line.startsWith('request failed: ') && BRIDGE.test(line.split(' ')[2])) ||
   (line.startsWith('console error: Failed to load resource: ') && BRIDGE.test(line)));

// One opened page. Closing it gives the page back to the pool it came from.
export class Session {
  constructor(pool, context, page, errors) {
    this.pool = pool;
    this.context = context;
    this.page = page;
    this.errors = errors;
    // The index of the first error after the test ended the page's back end.
    this.goneFrom = null;
  }
  // From now on the page's calls may fail as calls to an ended back end fail.
  backEndEnds() {
    if (this.goneFrom === null) this.goneFrom = this.errors.length;
  }
  // The errors the test did not expect: not allowed by name, nor a gone back end's own.
  unexpectedErrors() {
    return this.errors.filter((e, at) => !(this.allowed || []).some((a) => e.includes(a)) &&
      !(this.goneFrom !== null && at >= this.goneFrom && goneBackEnd(e)));
  }
  async close() {
    await this.pool.give(this.context, this.page);
  }
}

async function newSession(pool, viewport, prepare) {
  const { context, page } = await pool.take(viewport);
  const errors = watchErrors(page);
  if (prepare) await prepare(context, page);
  return new Session(pool, context, page, errors);
}

// The page with a scripted desktop shell. `script` is the fake shell's script
// (fake_shell.js); `clock` installs Playwright's clock before any page script runs;
// `storage` seeds local storage; `beforeScripts` runs in the page before them.
// `routes(context)` may add request routes first (they take precedence); a route that
// holds a script back holds the load event too, so `waitUntil` can stop earlier.
export async function openFakeShell(pool, { script = {}, clock = false, storage = {}, viewport, query = '',
  beforeScripts, routes, waitUntil = 'load' } = {}) {
  const session = await newSession(pool, viewport || { width: 1440, height: 900 }, async (context, page) => {
    await serveFrontend(context);
    if (routes) await routes(context);
    // The clock stands still until the test moves it. The installed clock runs in real
    // time until the pause, so the pause lies well ahead of it: a loaded machine may
    // take seconds between the two calls, and a pause in the past is refused.
    if (clock) {
      await page.clock.install({ time: new Date('2026-03-01T07:00:00Z') });
      await page.clock.pauseAt(new Date('2026-03-01T08:00:01Z'));
    }
    await page.addInitScript(({ script, storage }) => {
      window.__FAKE_SHELL_SCRIPT__ = script;
      for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
    }, { script, storage });
    await page.addInitScript(fakeShellSource);
    if (beforeScripts) await page.addInitScript(beforeScripts);
  });
  await session.page.goto(`${PAGE_ORIGIN}/index.html${query}`, { waitUntil });
  return session;
}

// The page in a plain browser: no bridge.
export async function openPreview(pool, { query = '', viewport, beforeScripts } = {}) {
  const session = await newSession(pool, viewport || { width: 1440, height: 900 }, async (context, page) => {
    await serveFrontend(context);
    if (beforeScripts) await page.addInitScript(beforeScripts);
  });
  await session.page.goto(`${PAGE_ORIGIN}/index.html${query}`);
  return session;
}

// The start line's address opens the page once; the page then holds the launch's own
// token (written into it). The harness opens it first and answers an address with that
// token, which opens the page as often as the tests need and drives the test routes.
async function sessionAddress(launchUrl) {
  const r = await fetch(launchUrl);
  const page = await r.text();
  const m = page.match(/<meta name="kova-token" content="([0-9a-f]+)">/);
  if (r.status !== 200 || !m) throw new Error(`the launch address opened no page: ${r.status} ${page.slice(0, 200)}`);
  const address = new URL(launchUrl);
  address.searchParams.set('token', m[1]);
  return address.toString();
}

// The real executable on a fresh simulated machine; resolves once it printed its address.
// `prepare(root)` may place files on the machine's drive (the folder `root`) before the
// start, as an earlier version would have left them. `exited` settles with the
// process's { code, signal } when it ends by itself or is stopped; `signal(name)`
// sends it a signal. `onEnding(fn)` is told before the test ends the process (a signal
// that ends it, `stop()`, or `ending()`, which a test calls before an action of the
// app's that ends it). With `keepLaunch` the start line's address is left unused, for
// the test to open as the browser would (`launchUrl`; `url` is then null).
export async function startKova(executable, outputDir, { prepare, keepLaunch = false } = {}) {
  const root = mkdtempSync(join(outputDir, 'sim-root-'));
  if (prepare) await prepare(root);
  const child = spawn(executable, [], {
    env: { ...process.env, KOVA_SIM_ROOT: root, ASAN_OPTIONS: 'detect_leaks=0' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
  let seen = '';
  const launchUrl = await new Promise((resolvePromise, reject) => {
    const timer = setTimeout(() => reject(new Error(`kova printed no address: ${seen}`)), 30000);
    child.stderr.on('data', (chunk) => {
      seen += chunk.toString();
      const m = seen.match(/kova: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)\n/);
      if (m) {
        clearTimeout(timer);
        resolvePromise(m[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`kova ended with ${code} before its address: ${seen}`)));
  });
  const endingListeners = [];
  const ending = () => { for (const listener of endingListeners) listener(); };
  // A continued process answers again; every other signal the tests send ends or stops
  // it, and from then on the page's calls may fail as they fail without a desktop.
  const keepsAnswering = new Set(['SIGCONT']);
  return {
    url: keepLaunch ? null : await sessionAddress(launchUrl),
    launchUrl,
    root,
    exited,
    onEnding: (listener) => endingListeners.push(listener),
    ending,
    signal: (name) => {
      if (!keepsAnswering.has(name)) ending();
      child.kill(name);
    },
    stop: () => new Promise((done) => {
      // Ended already, by itself or by a signal the test sent.
      if (child.exitCode !== null || child.signalCode !== null) return done();
      ending();
      child.once('exit', () => done());
      child.kill('SIGKILL');
    }),
  };
}

// The simulated machine's control surface on a running executable: starts games,
// answers dialogs, changes what another program would. Throws on a refused request.
export function machineControl(url) {
  const address = new URL(url);
  return async (request) => {
    const r = await fetch(new URL('/__test/machine', address.origin), {
      method: 'POST',
      headers: { 'X-Kova-Token': address.searchParams.get('token'), 'Content-Type': 'application/json' },
      body: JSON.stringify(request),
    });
    const text = await r.text();
    if (r.status !== 200) throw new Error(`machine control answered ${r.status}: ${text}`);
    const answer = JSON.parse(text);
    if (answer.error !== undefined) throw new Error(`machine control refused ${JSON.stringify(request)}: ${text}`);
    return answer;
  };
}

// `beforeGoto(page)` may attach listeners before the page loads. The page loads its
// deferred modules after the load event, and a button such a module wires does nothing
// when clicked before it has: on a loaded machine that took longer than the test's
// first click. So the session starts once they have loaded (a failed load shows as the
// page's own error).
export async function openApp(pool, url, { viewport, beforeGoto } = {}) {
  const session = await newSession(pool, viewport || { width: 1440, height: 900 },
    beforeGoto ? (context, page) => beforeGoto(page) : undefined);
  await session.page.goto(url);
  await session.page.evaluate(() => window.ensureDeferredPageScripts().catch(() => {}));
  return session;
}

export function outputDirectory(base) {
  mkdirSync(base, { recursive: true });
  return base;
}
