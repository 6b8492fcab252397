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
