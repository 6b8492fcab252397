// The power plan page's community tab and share dialog: published plans with their
// reactions and a preview against this machine through the import tab, and a saved
// plan submitted for review. Only the latest list answer is used; one card action
// runs at a time.
(() => {
  'use strict';

  const byId = (id) => document.getElementById(id);
  if (!byId('page-power-plan') || !byId('power-plan-community-list') || !window.PowerPlanCommon) return;
  const { errorText, listOf, setText } = window.PowerPlanCommon;

  const NAME_LIMIT = 64;
  const DESCRIPTION_LIMIT = 500;

  const state = { plans: [], loading: false, acting: false, request: 0, sharePlan: null, submitting: false };

  const community = (request) => window.invoke('power_plan_community', { request });
  const status = (text) => setText('power-plan-community-status', text);
  const element = (tag, className, text) => {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  };
  const count = (value) => (Number.isFinite(value) ? value : 0);

  const reactButton = (plan, value) => {
    const [icon, word, field] = value === 1 ? ['thumbs-up', '喜欢', 'likes'] : ['thumbs-down', '不喜欢', 'dislikes'];
    const node = element('button', 'btn-secondary power-community-react');
    node.type = 'button';
    node.title = word;
    node.setAttribute('aria-label', word + ' ' + plan.name + '，' + count(plan[field]) + ' 人');
    node.setAttribute('aria-pressed', plan.myReaction === value ? 'true' : 'false');
    const glyph = element('span', 'approved-icon');
    glyph.dataset.approvedIcon = icon;
    node.append(glyph, element('span', '', String(count(plan[field]))));
    node.disabled = state.acting;
    node.addEventListener('click', () => react(plan, value));
    return node;
  };

  const render = () => {
    const list = byId('power-plan-community-list');
    list.replaceChildren(...state.plans.map((plan) => {
      const card = element('article', 'power-community-card');
      const preview = element('button', 'btn-secondary power-community-preview', '预览导入');
      preview.type = 'button';
      preview.disabled = state.acting;
      preview.addEventListener('click', () => previewPlan(plan));
      const actions = element('div', 'power-community-actions');
      actions.append(reactButton(plan, 1), reactButton(plan, -1), preview);
      card.append(element('p', 'power-community-name', String(plan.name)),
        element('p', 'power-community-meta', String(plan.author) + ' · ' + count(plan.settingsCount) + ' 项设置'),
        element('p', 'power-community-description', plan.description ? String(plan.description) : '暂无简介'), actions);
      return card;
    }));
    if (typeof window.hydrateApprovedIcons === 'function') window.hydrateApprovedIcons(list);
  };

  const load = async () => {
    if (state.acting) return;
    const request = ++state.request;
    state.loading = true;
    byId('power-plan-community-refresh').disabled = true;
    status('正在读取社区方案…');
    try {
      const answer = await community({ action: 'list', query: byId('power-plan-community-query').value.trim(),
        sort: byId('power-plan-community-sort').value });
      if (request !== state.request) return;
      state.plans = listOf(answer && answer.plans).filter((p) => p && typeof p === 'object');
      render();
      status(state.plans.length ? '找到 ' + state.plans.length + ' 个已发布方案' : '暂无匹配的已发布方案');
    } catch (error) {
      if (request === state.request) status('社区读取失败：' + errorText(error));
    } finally {
      if (request === state.request) {
        state.loading = false;
        byId('power-plan-community-refresh').disabled = false;
      }
    }
  };

  // One card action: the cards are locked while it runs.
  const act = async (body) => {
    if (state.acting || state.loading) return;
    state.acting = true;
    render();
    try {
      await body();
    } finally {
      state.acting = false;
      render();
    }
  };

  const react = (plan, value) => act(async () => {
    try {
      const answer = await community({ action: 'reaction', id: plan.id, value: plan.myReaction === value ? 0 : value });
      if (answer && answer.plan && typeof answer.plan === 'object') {
        state.plans = state.plans.map((p) => (p.id === plan.id ? answer.plan : p));
      }
      status('评价已更新');
    } catch (error) {
      status('评价未完成：' + errorText(error));
    }
  });

  const previewPlan = (plan) => act(async () => {
    try {
      const answer = await community({ action: 'detail', id: plan.id });
      if (!window.PowerPlanTransfer) throw new Error('导入模块不可用');
      await window.PowerPlanTransfer.fromCommunity(answer && answer.document);
      status('已打开“' + plan.name + '”的本机预览');
    } catch (error) {
      status('预览未完成：' + errorText(error));
    }
  });

  const shareDialog = () => byId('power-plan-share-dialog');
  const shareButtons = () => ['btn-power-plan-share-submit', 'btn-power-plan-share-cancel', 'btn-power-plan-share-close'].map(byId);

  const share = (profile) => {
    if (state.acting || !profile) return;
    state.sharePlan = profile;
    byId('power-plan-share-name').value = profile.name === undefined ? '' : String(profile.name);
    byId('power-plan-share-description').value = '';
    setText('power-plan-share-feedback', '');
    if (!shareDialog().open) shareDialog().showModal();
    byId('power-plan-share-name').focus();
  };

  const closeShare = () => {
    if (state.submitting) return;
    state.sharePlan = null;
    if (shareDialog().open) shareDialog().close();
  };

  const submit = async () => {
    const plan = state.sharePlan;
    if (!plan || state.submitting) return;
    const name = byId('power-plan-share-name').value.trim();
    const description = byId('power-plan-share-description').value;
    // Lengths in UTF-16 code units, as the community service counts them.
    if (!name || name.length > NAME_LIMIT || description.length > DESCRIPTION_LIMIT) {
      return setText('power-plan-share-feedback', '请检查名称和简介长度。');
    }
    const message = '提交“' + name + '”的完整 AC/DC 数据供管理员审核？发布后其他用户可下载，但不会自动应用。';
    if (!(await window.requestAppConfirmation('分享电源方案', message, '提交审核')) || state.sharePlan !== plan) return;
    state.submitting = true;
    for (const b of shareButtons()) b.disabled = true;
    setText('power-plan-share-feedback', '正在导出并提交…');
    try {
      const exported = await window.invoke('power_plan', { request: { action: 'manage_profiles',
        profile: { operation: 'export', id: plan.id } } });
      const documentObject = exported && exported.profiles && exported.profiles.transfer && exported.profiles.transfer.document;
      if (!documentObject || typeof documentObject !== 'object') throw new Error('未返回完整方案数据');
      const answer = await community({ action: 'share', document: documentObject, name, description });
      const done = answer && answer.message ? String(answer.message) : '已提交审核';
      state.submitting = false;
      closeShare();
      status(done);
      setText('power-plan-profile-status', done);
    } catch (error) {
      setText('power-plan-share-feedback', '分享未完成：' + errorText(error));
    } finally {
      state.submitting = false;
      for (const b of shareButtons()) b.disabled = false;
    }
  };

  byId('power-tab-community').addEventListener('click', load);
  byId('power-plan-community-refresh').addEventListener('click', load);
  byId('power-plan-community-sort').addEventListener('change', load);
  byId('power-plan-community-search').addEventListener('submit', (event) => {
    event.preventDefault();
    load();
  });
  byId('btn-power-plan-share-submit').addEventListener('click', submit);
  byId('btn-power-plan-share-cancel').addEventListener('click', closeShare);
  byId('btn-power-plan-share-close').addEventListener('click', closeShare);
  shareDialog().addEventListener('cancel', (event) => {
    event.preventDefault();
    closeShare();
  });

  window.PowerPlanCommunity = Object.freeze({ refresh: load, share });
})();
