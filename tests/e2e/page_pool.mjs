// Pages kept from one test to the next. A fresh browser context with its first page
// costs Chromium about two CPU-seconds (a renderer and the per-page setup), more than
// the page's own load; a page handed back is emptied and loaded again by the next test
// for a fraction of that. Emptied means: its routes, init scripts, exposed functions
// and listeners removed, the storage and cookies of every origin it showed cleared,
// the HTTP cache dropped and the document left for about:blank. A page whose state
// cannot be emptied (an installed clock, emulated media, a closed or second page)
// closes with its context instead.

const CLOCK_CALLS = ['install', 'fastForward', 'pauseAt', 'resume', 'runFor', 'setFixedTime', 'setSystemTime'];
const LISTENER_CALLS = ['on', 'once', 'addListener', 'prependListener', 'prependOnceListener'];

// One use of a kept page: what the holder added, to be taken away again.
class Lease {
  constructor() {
    this.undo = [];
    this.listeners = [];
    this.origins = new Set();
    this.dirty = false;
  }
}

export class PagePool {
  constructor(browser, { locale = 'zh-CN', keep = 2 } = {}) {
    this.browser = browser;
    this.locale = locale;
    this.keep = keep;
    this.idle = [];
    this.leases = new Map();
  }

  // A page at `viewport`: { context, page }.
  async take(viewport) {
    while (this.idle.length) {
      const kept = this.idle.pop();
      try {
        await kept.page.setViewportSize(viewport);
        return this.#lend(kept.context, kept.page);
      } catch {
        await kept.context.close().catch(() => {});
      }
    }
    const context = await this.browser.newContext({ viewport, locale: this.locale });
    const page = await context.newPage();
    this.#watch(context, page);
    return this.#lend(context, page);
  }

  // Gives the page back; it is emptied for the next holder or closed.
  async give(context, page) {
    const lease = this.leases.get(page);
    this.leases.delete(page);
    if (!lease) return;
    const reusable = !lease.dirty && !page.isClosed() && context.pages().length === 1 && this.idle.length < this.keep;
    if (!reusable || !(await this.#empty(context, page, lease))) {
      await context.close().catch(() => {});
      return;
    }
    this.idle.push({ context, page });
  }

  async close() {
    for (const { context } of this.idle.splice(0)) await context.close().catch(() => {});
  }

  #lend(context, page) {
    this.leases.set(page, new Lease());
    return { context, page };
  }

  // Wraps the calls that leave state behind, once per page: each records how it is
  // undone in the current lease, or marks the page as not to be lent again.
  #watch(context, page) {
    const current = () => this.leases.get(page);
    const recordDisposable = (target, name) => {
      const original = target[name].bind(target);
      target[name] = async (...args) => {
        const disposable = await original(...args);
        current()?.undo.push(() => disposable.dispose());
        return disposable;
      };
    };
    for (const name of ['addInitScript', 'exposeFunction', 'exposeBinding']) {
      recordDisposable(page, name);
      recordDisposable(context, name);
    }
    for (const name of LISTENER_CALLS) {
      const original = page[name].bind(page);
      page[name] = (event, listener) => {
        current()?.listeners.push([event, listener]);
        return original(event, listener);
      };
    }
    const markDirty = (target, name) => {
      const original = target[name].bind(target);
      target[name] = (...args) => {
        const lease = current();
        if (lease) lease.dirty = true;
        return original(...args);
      };
    };
    for (const name of CLOCK_CALLS) markDirty(page.clock, name);
    markDirty(page, 'emulateMedia');
    markDirty(context, 'newPage');
    markDirty(context, 'setOffline');
    markDirty(context, 'grantPermissions');
    markDirty(context, 'setExtraHTTPHeaders');
    page.on('framenavigated', (frame) => {
      if (frame !== page.mainFrame()) return;
      const origin = new URL(frame.url()).origin;
      if (origin !== 'null') current()?.origins.add(origin);
    });
  }

  // True when the page is as a fresh one would be.
  async #empty(context, page, lease) {
    try {
      for (const [event, listener] of lease.listeners) page.off(event, listener);
      await page.goto('about:blank', { timeout: 10000 });
      for (const undo of lease.undo.reverse()) await undo();
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await context.unrouteAll({ behavior: 'ignoreErrors' });
      const cdp = await context.newCDPSession(page);
      for (const origin of lease.origins) {
        await cdp.send('Storage.clearDataForOrigin', { origin, storageTypes: 'all' });
      }
      await cdp.send('Network.clearBrowserCache');
      await cdp.detach();
      await context.clearCookies();
      return true;
    } catch {
      return false;
    }
  }
}
