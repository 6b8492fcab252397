import { execFileSync, spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { waitUntil } from './expect.mjs';

// The opening of a page test on the real executable: the app started (`options` go to
// startKova), its window opened with every refused bridge call recorded (command name
// and answer), and the browser's console line for such a refusal allowed.
const commandOf = (url) => decodeURIComponent(new URL(url).pathname.replace('/__bridge/invoke/', ''));

export async function openRealApp(open, startKova, options) {
  const app = await startKova(options);
  const refusals = [];
  const session = await open.app(app.url, {
    beforeGoto: (page) => page.on('response', async (r) => {
      if (r.status() >= 400) refusals.push([commandOf(r.url()), await r.text().catch(() => '')]);
    }),
  });
  session.allowed = ['the server responded with a status of 400 (Bad Request)'];
  return { app, session, page: session.page, refusals };
}

// The outside services (`kova-outside-services`, beside the executable) on the machine
// root `root`, started before the app so the machine's network knows their hosts.
// `control(request)` runs one control request (a minute at most); `stop()` ends the
// server by its pid with SIGTERM, and kills it and fails with what it printed when it
// has not ended 30 s later.
export async function startOutsideServices(kova, root) {
  const program = join(dirname(kova), 'kova-outside-services');
  const child = spawn(program, ['--root', root], {
    env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' }, stdio: ['ignore', 'ignore', 'pipe'] });
  let seen = '';
  await new Promise((ready, reject) => {
    const timer = setTimeout(() => reject(new Error(`the outside services did not start: ${seen}`)), 30000);
    child.stderr.on('data', (chunk) => {
      seen += chunk.toString();
      if (/kova-outside-services: https 127\.0\.0\.1:\d+/.test(seen)) {
        clearTimeout(timer);
        ready();
      }
    });
    child.on('exit', (code) => reject(new Error(`the outside services ended with ${code}: ${seen}`)));
  });
  const control = (request) => JSON.parse(execFileSync(program, ['--root', root, '-'], {
    input: JSON.stringify(request), encoding: 'utf8', timeout: 60000, killSignal: 'SIGKILL',
    env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
  }));
  const stop = () => new Promise((done, fail) => {
    if (child.exitCode !== null || child.signalCode !== null) return done();
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      fail(new Error(`the outside services did not end within 30 s of SIGTERM and were killed; they printed: ${seen}`));
    }, 30000);
    child.once('exit', () => {
      clearTimeout(timer);
      done();
    });
    process.kill(child.pid, 'SIGTERM');
  });
  return { control, stop };
}

// openRealApp with the outside services on the app's machine; the caller stops them.
// `prepare(root, services)` runs once they answer, before the app starts.
export async function openRealAppWithServices(open, startKova, kova, options = {}) {
  let services;
  const opened = await openRealApp(open, startKova, { ...options, prepare: async (root) => {
    services = await startOutsideServices(kova, root);
    if (options.prepare) await options.prepare(root, services);
  } });
  return { ...opened, services };
}

// Samples reach the page while it is on screen: the telemetry's own count of them.
export const countSamples = () => {
  window.__samples = 0;
  const listen = () => window.__KOVA_SHELL__.listen('system-telemetry', () => { window.__samples += 1; });
  listen();
};
export const moreSamples = (page, what) => page.evaluate(() => window.__samples).then((seen) =>
  waitUntil(page, (n) => window.__samples >= n + 2, seen, what, 20000));
const windowState = async (app) => {
  const address = new URL(app.url);
  const r = await fetch(new URL('/__test/window', address.origin), { headers: { 'X-Kova-Token': address.searchParams.get('token') } });
  const w = await r.json();
  return [w.visible, w.minimized];
};
// The page's reports travel on their own: the window's state is polled until it holds.
export async function windowBecomes(app, expected, what) {
  let seen;
  for (let attempt = 0; attempt < 200; attempt++) {
    seen = await windowState(app);
    if (seen[0] === expected[0] && seen[1] === expected[1]) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`never happened: ${what} (the window is ${JSON.stringify(seen)})`);
}

// The real executable's page on its own clock, which the test moves past the bridge's
// waits, with its telemetry samples counted and arriving.
export async function openAppOnOwnClock(open, startKova) {
  const app = await startKova();
  const session = await open.app(app.url, { beforeGoto: (page) => page.clock.install() });
  session.allowed = ['the server responded with a status of 400 (Bad Request)'];
  const { page } = session;
  await page.evaluate(countSamples);
  await moreSamples(page, 'samples before');
  return { app, session, page };
}

// Stops the desktop (SIGSTOP) and moves the page's clock far past the host's heartbeat,
// then past a reconnection nobody answers, until the page says it lost the desktop.
// The caller continues it (SIGCONT).
export async function freezeUntilLinkLost(app, page) {
  app.signal('SIGSTOP');
  for (let step = 0; step < 12; step++) {
    if (await page.evaluate(() => !document.getElementById('kova-link-state').hidden)) return;
    await page.clock.fastForward(16000);
    await page.waitForFunction(() => !document.getElementById('kova-link-state').hidden, null, { timeout: 500 })
      .catch(() => {});
  }
}
