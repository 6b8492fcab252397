// The recordings folder on the real executable: a folder the page only names is
// refused and nothing is made there; the folder the user picks in the shell's folder
// dialog becomes the recordings root, and a recording of the speakers lands in it.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { machineControl } from './harness.mjs';
import { openRealApp } from './real_app.mjs';

const test = globalThis.e2eTest;
const SPEAKERS = '{0.0.0.00000000}.{3f6a1b20-8c4d-4e7a-9b1e-5d2c7a410001}';
const TAKES = 'C:\\Users\\Player\\Music\\Takes';

test('recordings folder: picked in the dialog and recorded into; a folder only named is refused', async ({ open, startKova }) => {
  const { app, page } = await openRealApp(open, startKova);
  const machine = machineControl(app.url);
  const onDisk = (path) => join(app.root, ...path.slice(3).split('\\'));
  mkdirSync(onDisk(TAKES), { recursive: true });
  const call = (command, args) => page.evaluate(([c, a]) => window.invoke(c, a)
    .then((value) => ({ value }), (e) => ({ error: String(e && e.message ? e.message : e) })), [command, args]);
  const setRoot = async (root) => {
    const info = await call('audio_recording_storage_info', {});
    return call('audio_recording_storage_set', { request: { location: { kind: 'custom', root },
      expected_revision: info.value.revision, copy_existing: false } });
  };

  for (const named of [TAKES, 'C:\\Windows\\System32', 'C:\\Users\\Player\\NewRec\\a\\b\\c']) {
    assert.deepEqual(await setRoot(named), { error: `forbidden path: ${named}` }, named);
  }
  assert.equal(existsSync(onDisk(`${TAKES}\\recordings`)), false);
  assert.equal(existsSync(onDisk('C:\\Windows\\System32\\recordings')), false);
  assert.equal(existsSync(onDisk('C:\\Users\\Player\\NewRec')), false);

  await machine({ op: 'dialog_answer', path: TAKES });
  const picked = await call('dialog.open', { options: { directory: true, title: '选择录音位置' } });
  assert.deepEqual(picked, { value: TAKES });
  const changed = await setRoot(TAKES);
  assert.equal(changed.error, undefined, changed.error);
  assert.equal(changed.value.info.root, TAKES);
  assert.equal(changed.value.info.recordings, `${TAKES}\\recordings`);

  const game = await machine({ op: 'start', process: { exe_name: 'game.exe', image_path: 'C:\\Games\\game.exe' } });
  await machine({ op: 'audio', action: 'play', pid: game.pid, endpoint: SPEAKERS, signal: 'sine',
    frequency_hz: 440, amplitude: 0.5 });
  const started = await call('audio_recording_start', { request: { seconds: 1, source: { kind: 'endpoint',
    endpoint_id: SPEAKERS, acknowledge_all_endpoint_audio: true, no_microphone: true } } });
  assert.equal(started.error, undefined, started.error);
  // The recording runs its second on the machine's clock and is then sealed.
  const list = { request: { offset: 0, limit: 10 } };
  let library = await call('audio_library_list', list);
  for (let tries = 0; !library.value?.entries[0]?.playable && tries < 300; tries++) {
    await new Promise((r) => setTimeout(r, 100));
    library = await call('audio_library_list', list);
  }
  assert.equal(library.value.entries[0]?.playable, true, JSON.stringify(library));
  const source = library.value.entries[0].source_path;
  assert.ok(source.startsWith(`${TAKES}\\recordings\\`), source);
  assert.ok(statSync(onDisk(source)).size > 44, source);
  assert.deepEqual(readdirSync(onDisk(TAKES)), ['recordings']);
}, { needsKova: true });
