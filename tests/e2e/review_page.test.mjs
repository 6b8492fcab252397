// The review page's face as its controllers drive it through window.reviewView: the
// helpers, the components column, the capture-chain column and the one dialog.
import assert from 'node:assert/strict';
import { text } from './expect.mjs';
import { openReview, capabilityReport, chainReport, installerStatus, toned, dialogShown } from './review_fixture.mjs';

const test = globalThis.e2eTest;

test('review view helpers: escaping, numbers, rows with missing values, icons, texts and buttons', async ({ open }) => {
  const { page } = await openReview(open);
  const out = await page.evaluate(() => {
    const v = window.reviewView;
    v.text('review-chain-state', '<b>x</b>', 'warning');
    v.button('btn-presentmon-conformance', '检查 <i>', 'play');
    const holder = document.createElement('div');
    holder.innerHTML = v.rows([['a<', null], ['b', undefined], ['c', 0], ['d', '"\'&']]);
    return {
      escaped: [v.escape('<a href="x">&\'</a>'), v.escape(null), v.escape(undefined), v.escape(0)],
      numbers: [v.number(1.236, 2), v.number(7.6), v.number(null, 1), v.number(Number.NaN), v.number(Infinity, 1), v.number('3', 1)],
      rows: Array.from(holder.querySelectorAll('.details-row')).map((r) => [r.querySelector('dt').textContent, r.querySelector('dd').textContent]),
      tags: holder.querySelectorAll('b, i').length,
      icon: v.icon('check').includes('<svg'),
      hidden: v.icon('check').includes('aria-hidden="true"'),
      unknown: v.icon('no-such-drawing'),
      state: [document.getElementById('review-chain-state').textContent, document.getElementById('review-chain-state').getAttribute('data-tone')],
      button: document.getElementById('btn-presentmon-conformance').textContent,
      buttonIcon: Boolean(document.querySelector('#btn-presentmon-conformance svg')),
      sameElement: v.get('review-notice') === document.getElementById('review-notice'),
      markupIcons: Array.from(document.querySelectorAll('#page-review [data-review-icon]')).every((e) => e.querySelector('svg')),
      table: Object.keys(window.reviewAssets.icons).length,
    };
  });
  assert.deepEqual(out.escaped, ['&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;', '', '', '0']);
  assert.deepEqual(out.numbers, ['1.24', '8', '不可读', '不可读', '不可读', '不可读']);
  assert.deepEqual(out.rows, [['a<', '未获得'], ['b', '未获得'], ['c', '0'], ['d', '"\'&']]);
  assert.equal(out.tags, 0);
  assert.equal(out.icon, true);
  assert.equal(out.hidden, true);
  assert.equal(out.unknown, '<span class="review-icon" aria-hidden="true"></span>');
  assert.deepEqual(out.state, ['<b>x</b>', 'warning']);
  assert.equal(out.button, '检查 <i>');
  assert.equal(out.buttonIcon, true);
  assert.equal(out.sameElement, true);
  assert.equal(out.markupIcons, true);
  assert.equal(out.table, 33);
  await page.evaluate(() => window.reviewView.notice('测量中', ''));
  assert.deepEqual(await toned(page, 'review-notice'), ['测量中', '']);
});

const COMPONENT_IDS = ['review-component-state', 'review-headless-summary', 'review-console-state', 'review-version-state',
  'review-service-state', 'review-api-state', 'review-notice'];
const components = (page) => page.evaluate((ids) => Object.fromEntries(ids.map((id) => {
  const el = document.getElementById(id);
  return [id, [el.textContent, el.getAttribute('data-tone')]];
})), COMPONENT_IDS);

test('review components column: each report shape, a failed read after a good one, and the details dialog', async ({ open }) => {
  const { page } = await openReview(open);
  assert.equal(await page.locator('#review-component-details').isDisabled(), true);
  const cases = [
    { name: 'all ready', report: capabilityReport(), want: {
      'review-component-state': ['就绪', 'success'], 'review-headless-summary': ['Headless ETW · 就绪', 'success'],
      'review-console-state': ['可用', 'success'], 'review-version-state': ['2.4.1 · 已验证', ''],
      'review-service-state': ['运行中', 'success'], 'review-api-state': ['已连通 · 仅诊断', ''],
      'review-notice': ['采集组件就绪。', 'success'] } },
    { name: 'service running but not ready', report: capabilityReport({ ready: false, headless_ready: false, api_handshake: false,
      api_status: '握手超时', message: '' }), want: {
      'review-component-state': ['未就绪', 'warning'], 'review-headless-summary': ['Headless ETW · 未就绪', 'warning'],
      'review-console-state': ['不可用', 'warning'], 'review-version-state': ['2.4.1 · 已验证', ''],
      'review-service-state': ['运行中', 'success'], 'review-api-state': ['握手超时', ''],
      'review-notice': ['组件检测完成。', 'warning'] } },
    { name: 'unverified version, stopped service', report: capabilityReport({ ready: false, version_verified: false,
      service_running: false, api_handshake: false, api_status: '', message: '版本未验证' }), want: {
      'review-version-state': ['2.4.1 · 未验证', ''], 'review-service-state': ['已安装，未运行', ''],
      'review-api-state': ['未连接', ''], 'review-notice': ['版本未验证', 'warning'] } },
    { name: 'nothing installed', report: capabilityReport({ ready: false, headless_ready: false, api_version: null,
      version_verified: false, service_installed: false, service_running: false, api_handshake: false, api_status: null,
      message: '未发现 PresentMon。' }), want: {
      'review-version-state': ['未发现', ''], 'review-service-state': ['未安装', ''], 'review-api-state': ['未连接', ''] } },
  ];
  for (const c of cases) {
    await page.evaluate((r) => window.reviewView.capability(r), c.report);
    const shown = await components(page);
    for (const [id, want] of Object.entries(c.want)) assert.deepEqual(shown[id], want, `${c.name}: ${id}`);
  }
  assert.equal(await page.locator('#review-component-details').isDisabled(), false);

  // A failed read: every row unknown, and the earlier report is kept for the details.
  await page.evaluate(() => window.reviewView.capability(null, new Error('服务查询超时')));
  assert.deepEqual(await components(page), {
    'review-component-state': ['读取失败', 'error'], 'review-headless-summary': ['Headless ETW · 读取失败', 'error'],
    'review-console-state': ['未知', 'error'], 'review-version-state': ['未知', ''], 'review-service-state': ['未知', ''],
    'review-api-state': ['未知', ''], 'review-notice': ['组件检测失败：服务查询超时；详情保留上次成功读取记录。', 'error'],
  });
  await page.click('#review-component-details');
  const shown = await dialogShown(page);
  assert.equal(shown.open, true);
  assert.equal(shown.title, '官方采集组件');
  assert.deepEqual(shown.rows, [['检测说明', '未发现 PresentMon。'], ['服务名称', 'PresentMonService'], ['组件版本', '未获得'],
    ['版本验证', '未通过'], ['API DLL', 'C:\\Program Files\\PresentMon\\PresentMonAPI2.dll'],
    ['Headless 程序', 'C:\\Program Files\\PresentMon\\PresentMon-2.4.1-x64.exe'], ['Headless ETW', '未就绪'],
    ['Service / API', '未获得'], ['链路边界', '握手不等于自检通过；游戏表现检测还需要 Service/API 与 Headless 均就绪。']]);
  assert.deepEqual(shown.buttons, ['关闭']);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '关闭');
  await page.click('#review-close-dialog');
  assert.deepEqual(await dialogShown(page), { open: false, title: '官方采集组件', rows: [], buttons: [] });
});

test('review components column: a first failed read has nothing to keep and no details', async ({ open }) => {
  const { page } = await openReview(open);
  await page.evaluate(() => window.reviewView.capability(undefined, '拒绝访问'));
  assert.deepEqual(await toned(page, 'review-notice'), ['组件检测失败：拒绝访问', 'error']);
  assert.equal(await page.locator('#review-component-details').isDisabled(), true);
});

const chainShown = (page) => page.evaluate(() => {
  const toneOf = (id) => [document.getElementById(id).textContent, document.getElementById(id).getAttribute('data-tone')];
  const result = document.getElementById('presentmon-conformance-result');
  return {
    state: toneOf('review-chain-state'), summary: toneOf('review-chain-summary'), note: toneOf('review-chain-note'),
    notice: toneOf('review-notice'),
    stats: Array.from(result.querySelectorAll('.review-stat')).map((s) => s.textContent),
    result: result.textContent,
  };
});

test('review capture-chain column: passed, not passed, clean-up failure whatever supported says, and a failed check', async ({ open }) => {
  const { page } = await openReview(open);
  await page.evaluate((r) => window.reviewView.chain(r), chainReport());
  let shown = await chainShown(page);
  assert.deepEqual(shown.state, ['检查通过', 'success']);
  assert.deepEqual(shown.summary, ['检查通过', 'success']);
  assert.deepEqual(shown.stats, ['有效帧事件412帧', '帧间隔中位数16.67ms', '采集时长7秒']);
  assert.match(shown.result, /测试进程已清理 · 正式 Headless ETW 链路通过$/);
  assert.deepEqual(shown.note, ['仅验证桌面测试链路，不证明所有游戏可采集或反作弊兼容。', '']);
  assert.deepEqual(shown.notice, ['采集链路检查通过。', 'success']);
  assert.equal(await page.locator('#review-chain-details').isDisabled(), false);

  const failing = [
    { name: 'clean-up not reported', report: chainReport({ process_cleaned_up: undefined, message: '' }), label: '检查未通过',
      note: '仅验证桌面测试链路，不证明所有游戏可采集或反作弊兼容。', noteTone: '', notice: '检查未通过' },
    { name: 'unsupported', report: chainReport({ supported: false, message: '未收到帧事件' }), label: '检查未通过',
      note: '仅验证桌面测试链路，不证明所有游戏可采集或反作弊兼容。', noteTone: '', notice: '未收到帧事件' },
    { name: 'clean-up failed while supported', report: chainReport({ process_cleaned_up: false, message: '测试进程仍在运行' }),
      label: '清理失败', note: '测试进程清理失败，已阻止再次自检；重新检测组件不会解除阻断。', noteTone: 'error', notice: '测试进程仍在运行' },
    { name: 'clean-up failed, unsupported', report: chainReport({ supported: false, process_cleaned_up: false, message: '' }),
      label: '清理失败', note: '测试进程清理失败，已阻止再次自检；重新检测组件不会解除阻断。', noteTone: 'error', notice: '清理失败' },
  ];
  for (const c of failing) {
    await page.evaluate((r) => window.reviewView.chain(r), c.report);
    shown = await chainShown(page);
    assert.deepEqual(shown.state, [c.label, 'error'], c.name);
    assert.deepEqual(shown.summary, [c.label, 'error'], c.name);
    assert.deepEqual(shown.stats, [], c.name);
    assert.deepEqual(shown.note, [c.note, c.noteTone], c.name);
    assert.deepEqual(shown.notice, [c.notice, 'error'], c.name);
    assert.equal(await page.locator('#presentmon-conformance-result .review-empty svg').count(), 1, c.name);
  }

  await page.evaluate(() => window.reviewView.chain(null, new Error('探针启动失败')));
  shown = await chainShown(page);
  assert.deepEqual(shown.state, ['检查失败', 'error']);
  assert.equal(shown.result, '检查失败探针启动失败');
  assert.deepEqual(shown.notice, ['探针启动失败', 'error']);
  await page.click('#review-chain-details');
  assert.deepEqual((await dialogShown(page)).rows, [['检查失败', '探针启动失败']]);
});

test('review capture-chain details: every row, missing numbers and texts, unsupported medians', async ({ open }) => {
  const { page } = await openReview(open);
  const details = async (report) => {
    await page.evaluate((r) => window.reviewView.chain(r), report);
    await page.click('#review-chain-details');
    const shown = await dialogShown(page);
    await page.keyboard.press('Escape');
    assert.equal(shown.title, '采集链路检查');
    return shown.rows;
  };
  assert.deepEqual(await details(chainReport()), [['结论', '通过'], ['说明', '采集链路检查通过。'],
    ['提供方', 'Microsoft-Windows-DxgKrnl'], ['正式采集链路', '通过'], ['测试进程 PID', '4120'], ['探针目标', '60 FPS · 7 秒'],
    ['有效 / 预期帧数', '412 / 420'], ['样本比例', '0.98'], ['帧时间中位数', '16.667 ms'], ['中位 FPS', '60.0'],
    ['指标来源', 'Headless ETW'], ['测试进程清理', '已完成'],
    ['测试边界', '仅验证桌面测试链路，不代表游戏兼容、稳定性或性能收益。']]);
  const sparse = await details({ supported: true, process_cleaned_up: false, official_etw_passed: false });
  assert.deepEqual(sparse.slice(0, 12), [['结论', '未通过'], ['说明', '未获得'], ['提供方', '未获得'], ['正式采集链路', '未获得'],
    ['测试进程 PID', '不可读'], ['探针目标', '不可读 FPS · 不可读 秒'], ['有效 / 预期帧数', '不可读 / 不可读'], ['样本比例', '不可读'],
    ['帧时间中位数', '不可读'], ['中位 FPS', '不可读'], ['指标来源', '未获得'], ['测试进程清理', '失败']]);
  const unsupported = await details(chainReport({ supported: false, official_etw_passed: false, official_etw_status: '未收到事件' }));
  assert.deepEqual(unsupported.filter(([label]) => ['正式采集链路', '帧时间中位数', '中位 FPS'].includes(label)),
    [['正式采集链路', '未收到事件'], ['帧时间中位数', '未获得有效结果'], ['中位 FPS', '未获得有效结果']]);
});

test('review dialog: the install confirmation answers only through its button; Escape, closing or new content say no', async ({ open }) => {
  const { page } = await openReview(open);
  await page.evaluate((s) => { window.__answer = window.reviewView.confirmInstall(s); }, installerStatus({ signature_verified: false }));
  const shown = await dialogShown(page);
  assert.equal(shown.title, '安装官方组件');
  assert.deepEqual(shown.rows, [['固定版本', '2.4.1'], ['安装包', 'C:\\ProgramData\\Kova\\PresentMon-v2.4.1.msi'],
    ['SHA256', '已验证'], ['数字签名', '未通过']]);
  assert.deepEqual(shown.buttons, ['取消', '打开官方安装程序']);
  assert.match(await text(page, '#review-dialog-body p'), /^将打开官方 MSI 安装界面。.*不会自动接受许可。$/);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '取消');
  await page.click('#review-confirm-install');
  assert.equal(await page.evaluate(() => window.__answer), true);
  assert.equal((await dialogShown(page)).open, false);

  const declines = [
    ['Escape', () => page.keyboard.press('Escape')],
    ['取消', () => page.click('#review-dialog-footer .btn-secondary')],
    ['close icon', () => page.click('#review-close-dialog')],
    ['new content', () => page.evaluate(() => window.reviewView.details('别的记录', '<p>正文</p>'))],
  ];
  for (const [how, act] of declines) {
    await page.evaluate((s) => { window.__answer = window.reviewView.confirmInstall(s); }, installerStatus());
    await act();
    assert.equal(await page.evaluate(() => window.__answer), false, how);
  }
  // The new content replaced the confirmation: no confirm button, one dismiss button.
  assert.deepEqual(await dialogShown(page), { open: true, title: '别的记录', rows: [], buttons: ['关闭'] });
  // Escape on plain details closes them and is not the browser's default close.
  await page.keyboard.press('Escape');
  assert.equal((await dialogShown(page)).open, false);
  assert.equal(await page.evaluate(() => document.getElementById('review-dialog-body').childElementCount), 0);
});
