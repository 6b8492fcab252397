// The renderer's main-thread tasks in a Chromium trace, shared by the page benchmarks:
// the longest task of the measured page's frame, and the median of a series.

// The renderer main thread of the measured page: the process of its frame in the trace.
export function longestTask(trace) {
  const events = JSON.parse(trace.toString('utf8')).traceEvents;
  const started = events.find((e) => e.name === 'TracingStartedInBrowser');
  const pids = new Set((started?.args?.data?.frames || []).map((f) => f.processId));
  const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.args.name === 'CrRendererMain' &&
    pids.has(e.pid));
  if (!main) throw new Error('no renderer main thread in the trace');
  const tasks = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' &&
    (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask'));
  return tasks.reduce((longest, e) => Math.max(longest, (e.dur || 0) / 1000), 0);
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

export const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline'];
