// Page events across a broken event stream, against the real executable: the page's
// listener sees every event once and in order however often the stream is cut, and
// a gap too large to replay makes the page read its state again.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';

const test = globalThis.e2eTest;
// The status commands whose owners have not landed answer 400.
const NOT_FOUND = 'the server responded with a status of 400 (Bad Request)';

// Waits (bounded) for a condition on what the harness recorded.
async function until(condition, what, timeout = 10000) {
  const end = Date.now() + timeout;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`never happened: ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The host's test-control surface, as the harness calls it from outside the page.
function controlOf(url) {
  const address = new URL(url);
  const token = address.searchParams.get('token');
  return async (path, body) => {
    const r = await fetch(new URL(path, address.origin), {
      method: 'POST',
      headers: { 'X-Kova-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    assert.equal(r.status, 200, `${path}: ${await r.text()}`);
  };
}

// Starts the application, opens its page and records what the page's listeners see.
async function openRecording({ open, startKova }, extra) {
  const app = await startKova();
  const streams = [];
  const invoked = [];
  const session = await open.app(app.url, {
    beforeGoto: (page) => page.on('request', async (r) => {
      const path = new URL(r.url()).pathname;
      if (path === '/__bridge/events') streams.push((await r.allHeaders())['last-event-id'] ?? null);
      if (path.startsWith('/__bridge/invoke/')) invoked.push(path.slice('/__bridge/invoke/'.length));
    }),
  });
  session.allowed = [NOT_FOUND];
  const { page } = session;
  await page.evaluate(async (names) => {
    window.__seen = [];
    window.__resyncs = 0;
    window.addEventListener('kova:events-resync', () => { window.__resyncs += 1; });
    for (const name of names) {
      await window.__KOVA_SHELL__.listen(name, (e) => window.__seen.push(`${name}:${e.payload.payload}:${e.payload.n}`));
    }
  }, extra);
  return { page, control: controlOf(app.url), streams, invoked };
}

test('events: a stream cut while events are emitted resumes each event once, in order', async (ctx) => {
  const { page, control, streams } = await openRecording(ctx, ['seq', 'gap']);
  const ROUNDS = 40;
  const CUTS = 5;
  const GAP = 20;
  // One side emits numbered runs; the other cuts every page's stream meanwhile and
  // emits a run of its own while the page is away.
  const emitting = (async () => {
    for (let round = 0; round < ROUNDS; round++) await control('/__test/event', { event: 'seq', count: 10, payload: round });
  })();
  const cutting = (async () => {
    for (let cut = 0; cut < CUTS; cut++) {
      await control('/__test/streams/cut', { then_emit: { event: 'gap', count: GAP, payload: cut } });
      // The page reconnects on its own before the next cut.
      await waitUntil(page, (n) => window.__seen.filter((s) => s.startsWith('gap:')).length >= n,
        (cut + 1) * GAP, `the page caught up after cut ${cut}`, 10000);
    }
  })();
  await Promise.all([emitting, cutting]);
  await waitUntil(page, (n) => window.__seen.length >= n, ROUNDS * 10 + CUTS * GAP, 'every event', 10000);
  const seen = await page.evaluate(() => [...window.__seen]);
  const expected = (name, runs, size) => {
    const out = [];
    for (let r = 0; r < runs; r++) for (let n = 0; n < size; n++) out.push(`${name}:${r}:${n}`);
    return out;
  };
  assert.deepEqual(seen.filter((s) => s.startsWith('seq:')), expected('seq', ROUNDS, 10));
  assert.deepEqual(seen.filter((s) => s.startsWith('gap:')), expected('gap', CUTS, GAP));
  assert.equal(seen.length, ROUNDS * 10 + CUTS * GAP, 'nothing came twice');
  assert.equal(await page.evaluate(() => window.__resyncs), 0, 'every gap was replayed');
  // The page's first stream, then one reconnect per cut, each naming the last event it had.
  await until(() => streams.length === CUTS + 1, `the streams: ${JSON.stringify(streams)}`);
  assert.equal(streams.filter((id) => id === null).length, 1, JSON.stringify(streams));
  assert.equal(streams.filter((id) => /^\d+$/.test(id)).length, CUTS, JSON.stringify(streams));
}, { needsKova: true });

test('events: a gap larger than the kept events makes the page read its state again', async (ctx) => {
  const { page, control, invoked } = await openRecording(ctx, ['seq']);
  // The page's start has read its state.
  await waitUntil(page, () => document.getElementById('system-status').textContent !== '', null, 'the start-up status');
  const startReads = invoked.filter((name) => name === 'startup_recovery_status' || name === 'resident_status').length;
  assert.ok(startReads >= 2, JSON.stringify(invoked));
  invoked.length = 0;
  await control('/__test/streams/cut', { then_emit: { event: 'seq', count: 600, payload: 'lost' } });
  await waitUntil(page, () => window.__resyncs === 1, null, 'the resync event', 10000);
  await control('/__test/event', { event: 'seq', count: 1, payload: 'after' });
  await waitUntil(page, () => window.__seen.includes('seq:after:0'), null, 'the next live event');
  assert.deepEqual(await page.evaluate(() => window.__seen), ['seq:after:0'], 'none of the lost run, nothing twice');
  await until(() => ['startup_recovery_status', 'resident_status'].every((name) => invoked.includes(name)),
    `the status commands read again: ${JSON.stringify(invoked)}`);
  assert.equal(await page.evaluate(() => window.__resyncs), 1);
}, { needsKova: true });
