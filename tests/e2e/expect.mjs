// Small waiting helpers: a condition in the page, bounded, with a message that says
// what never happened. The bound only limits a failure: a sanitised back end on a
// loaded two-core machine can take several seconds for a call that is quick elsewhere.
// A predicate may answer a promise (a back-end status, say): waitForFunction would take
// the promise itself for true, so it counts only once it settled true, and is asked
// again a moment later when it settled false.
export async function waitUntil(page, predicate, arg, what, timeout = 20000) {
  const deadline = Date.now() + timeout;
  try {
    for (;;) {
      const left = deadline - Date.now();
      if (left <= 0) throw new Error('timed out');
      const handle = await page.waitForFunction(predicate, arg, { timeout: left });
      const met = await handle.evaluate((value) => Promise.resolve(value).then(Boolean));
      await handle.dispose();
      if (met) return;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  } catch (e) {
    throw new Error(`never happened: ${what} (${e.message.split("\n")[0]})`);
  }
}

export const text = (page, selector) => page.locator(selector).evaluate((el) => el.textContent);

// The order of the navigation buttons as the page shows them.
export const navOrder = (page) =>
  page.$$eval('.nav-items .nav-btn:not([hidden])', (buttons) => buttons.map((b) => b.dataset.page));

export const activePage = (page) =>
  page.evaluate(() => {
    const sections = [...document.querySelectorAll('#content > section.page.active')].map((s) => s.id);
    const current = [...document.querySelectorAll('.nav-btn[aria-current="page"]')].map((b) => b.dataset.page);
    return { sections, current };
  });
