// A program a test runs to its end, always with a bound: one that hangs is killed and
// fails the test with what it printed, instead of holding the whole suite.
import { spawnSync } from 'node:child_process';
import { basename } from 'node:path';

const BOUND_MS = 60000;

// The program's standard output once it ended with 0; an error naming it and carrying
// its standard error when it failed or did not end within the bound.
export function runChild(program, args, options = {}) {
  const run = spawnSync(program, args,
    { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024, ...options, timeout: BOUND_MS, killSignal: 'SIGKILL' });
  const what = `${basename(program)} ${args.join(' ')}`.slice(0, 200);
  if (run.error?.code === 'ETIMEDOUT') {
    throw new Error(`${what} did not end within ${BOUND_MS / 1000} s and was killed; it printed: ${run.stderr}`);
  }
  if (run.error) throw new Error(`${what} could not run: ${run.error.message}`);
  if (run.status !== 0) throw new Error(`${what} ended with ${run.status ?? run.signal}: ${run.stderr}`);
  return run.stdout;
}
