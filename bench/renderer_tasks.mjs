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

// The anchor of the page benchmarks, a plain render of the same data in the same page:
// the markup of what `selector` shows now parsed into a new element beside it, laid out
// and painted in the next frame, then removed. The longest renderer task of that, in ms.
export async function plainRenderTask(browser, page, selector) {
  await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  const rendered = await page.evaluate((sel) => new Promise((resolve) => {
    const source = document.querySelector(sel);
    if (!source) return resolve(0);
    const copy = document.createElement(source.tagName);
    copy.className = source.className;
    copy.innerHTML = source.innerHTML;
    source.parentNode.insertBefore(copy, source.nextSibling);
    const height = copy.offsetHeight;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      copy.remove();
      resolve(height > 0 ? copy.childElementCount || 1 : 0);
    }));
  }), selector);
  const longest = longestTask(await browser.stopTracing());
  if (!rendered) throw new Error(`nothing to render under ${selector}`);
  return longest;
}
