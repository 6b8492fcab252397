// The monitor page's live load and the memory optimizer on the real executable: the
// telemetry comes from the machine's performance counters once a second, the memory
// card and dialog read the back end's status, a saved setting is read back after a
// reload, and a cleanup trims a background program on the simulated machine.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { waitUntil } from './expect.mjs';
import { machineControl } from './harness.mjs';
import { recordToasts } from './monitor_fixture.mjs';

const test = globalThis.e2eTest;

const MB = 1048576;
const BROWSER_PATH = 'C:\\Program Files\\Browser\\browser.exe';

// The optimizer's document as the machine holds it, under any user's roaming folder.
function memorySettingsDocument(root) {
  const users = join(root, 'Users');
  for (const user of existsSync(users) ? readdirSync(users) : []) {
    const file = join(users, user, 'AppData', 'Roaming', 'Brumel', 'memory-optimization.json');
    if (existsSync(file)) return JSON.parse(readFileSync(file, 'utf8'));
  }
  return null;
}

test('memory app: real telemetry, the memory card and dialog, a saved setting read back and a cleanup', async ({ open, startKova, out }) => {
  const app = await startKova();
  const machine = machineControl(app.url);
  const started = await machine({ op: 'start', process: { exe_name: 'browser.exe', image_path: BROWSER_PATH,
    threads: [{ workload: { load: 5 } }],
    working_set: { bytes: 600 * MB, full: 600 * MB, floor: 40 * MB, private_bytes: 500 * MB } } });
  const openPage = async () => {
    const session = await open.app(app.url, { beforeGoto: (page) => page.addInitScript(recordToasts) });
    // Commands whose owners are not built yet answer 400 while the page starts.
    session.allowed = ['the server responded with a status of 400 (Bad Request)'];
    return session.page;
  };
  const page = await openPage();

  // Telemetry from the machine's own counters.
  await waitUntil(page, () => document.getElementById('runtime-cpu-sample-state').textContent === '1 Hz 真实采样',
    null, 'a real sample', 20000);
  const count = (await machine({ op: 'show_system' })).processors.length;
  assert.equal(await page.textContent('#runtime-cpu-count'), `${count} 个逻辑处理器`);
  assert.equal(await page.locator('#runtime-cpu-grid .telemetry-cpu-slot').count(), count);
  assert.match(await page.textContent('#runtime-memory-total'), /^\d+\.\d \/ \d+\.\d GB$/);
  assert.equal(await page.textContent('#runtime-sampling-badge'), '1 Hz 实时');

  // The card reads the back end's status; the background program is one of its targets.
  await waitUntil(page, () => /^强力 · \d+ 个运行目标 · 可用 /.test(document.getElementById('memory-optimizer-detail').textContent),
    null, 'the memory card', 20000);
  await page.screenshot({ path: join(out, 'monitor-telemetry-app-1440x900.png') });
  await page.click('#btn-memory-details');
  await waitUntil(page, (pid) => [...document.querySelectorAll('#memory-target-list .memory-target-meta')]
    .some((n) => n.textContent.startsWith(`PID ${pid} `)), started.pid, 'the background program among the targets', 20000);
  assert.notEqual(await page.textContent('#memory-detail-available'), '--');
  await page.screenshot({ path: join(out, 'memory-optimizer-app-1440x900.png') });

  // A setting saved in the dialog lands in the document and comes back after a reload.
  await page.fill('#memory-auto-threshold', '24');
  await page.fill('#memory-auto-disk-write', '64');
  await page.click('#btn-memory-save');
  await waitUntil(page, () => window.__toasts.some(([, t]) => t === '内存优化策略已保存。'), null, 'the save', 20000);
  const saved = memorySettingsDocument(app.root);
  assert.equal(saved.auto_cleanup_threshold_percent, 24);
  assert.equal(saved.auto_cleanup_max_disk_write_bytes_per_second, 64 * MB);
  // A value outside the range the back end keeps is refused beside its field and
  // never sent: the document keeps the saved one.
  await page.fill('#memory-auto-threshold', '90');
  await page.click('#btn-memory-save');
  await waitUntil(page, () => document.getElementById('memory-auto-threshold-error')?.textContent
    === '触发阈值（可用内存 ≤ %）须为 5–80 之间的整数', null, 'the range refusal', 20000);
  assert.equal(memorySettingsDocument(app.root).auto_cleanup_threshold_percent, 24);
  await page.fill('#memory-auto-threshold', '24');

  // An immediate cleanup trims the program and reports it.
  await page.click('[data-memory-close]');
  const workingSet = async () => (await machine({ op: 'show', pid: started.pid })).process.working_set.bytes;
  assert.equal(await workingSet(), 600 * MB);
  await page.click('#btn-memory-cleanup');
  await waitUntil(page, () => window.__toasts.some(([, t]) => /^(已释放工作集|已执行，暂无可测释放|部分完成)：/.test(t)),
    null, 'the cleanup toast', 60000);
  await page.click('#btn-memory-details');
  assert.notEqual(await page.textContent('#memory-last-outcome'), '尚未执行');
  assert.match(await page.textContent('#memory-last-report'), /工作集释放/);
  assert.ok(await workingSet() < 600 * MB, 'the program was trimmed on the machine');

  const again = await openPage();
  await again.click('#btn-memory-details');
  await waitUntil(again, () => document.getElementById('memory-auto-threshold').value === '24'
    && document.getElementById('memory-auto-disk-write').value === '64', null, 'the saved settings read back', 20000);
}, { needsKova: true });
