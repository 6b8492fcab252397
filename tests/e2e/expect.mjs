// Small waiting helpers: a condition in the page, bounded, with a message that says
// what never happened. The bound only limits a failure: a sanitised back end on a
// loaded two-core machine can take several seconds for a call that is quick elsewhere.
export async function waitUntil(page, predicate, arg, what, timeout = 20000) {
  try {
    await page.waitForFunction(predicate, arg, { timeout });
  } catch (e) {
    throw new Error(`never happened: ${what}`);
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
