// The power plan page's import tab and plan export: a package or Power Settings XML
// file (or a community plan) previewed against this machine and imported as a new
// plan, and a saved plan written to a package or XML file. A newer file, scheme
// choice or source change voids an older preview by its epoch.
(() => {
  'use strict';

  const byId = (id) => document.getElementById(id);
  if (!byId('page-power-plan') || !byId('power-plan-import-file') || !window.PowerPlanCommon) return;
  const { RUNNING, errorText, listOf, codePoints, setText } = window.PowerPlanCommon;

  const MAX_BYTES = 2097152;
  const BROKEN_PACKAGE = '方案包格式错误：文件不是完整的 JSON 文档';
  const BUSY = '电源任务进行中，请稍后重试';
  const NAME_REFUSED = '请输入 1–64 个字符的方案名称';
  const ULTIMATE_NAME = /^(卓越性能|ultimate performance)($|[\s·—_-])/i;

  const state = {
    wired: false,
    callback: null,
    view: null,
    busy: false,
    epoch: 0,
    schemes: [],
    text: null,
    preview: null,
  };

  const library = () => (state.view && state.view.profiles && typeof state.view.profiles === 'object'
    ? state.view.profiles : null);
  const locked = () => (Boolean(library()) && library().recovery_required === true)
    || (Boolean(state.view) && RUNNING.has(state.view.phase));
  const status = (text) => {
    setText('power-plan-transfer-status', text);
    setText('power-plan-profile-status', text);
  };
  const shell = () => window.__KOVA_SHELL__ || null;
  const powerProfiles = (profile) => window.invoke('power_plan', { request: { action: 'manage_profiles', profile } });
  const quietly = async () => {
    try {
      if (state.callback) await state.callback();
    } catch (_) {
      // The page shows its own read failures.
    }
  };

  const sync = () => {
    const off = state.busy || locked();
    const preview = state.preview;
    byId('power-plan-import-empty').hidden = Boolean(preview);
    byId('power-plan-import-name').disabled = !preview || off;
    byId('power-plan-import-activate').disabled = !preview || off;
    byId('power-plan-import-save').disabled = !preview || off || listOf(preview.transfer.issues).length > 0;
    for (const id of ['power-plan-import-file', 'power-plan-xml-scheme', 'power-plan-import-source']) byId(id).disabled = off;
  };

  // A name that says Ultimate Performance lays the package over that scheme; never back.
  const applyNameRule = (name) => {
    if (ULTIMATE_NAME.test(String(name === undefined || name === null ? '' : name).trim())) {
      byId('power-plan-import-source').value = 'ultimate';
    }
  };

  const element = (tag, className, text) => {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  };

  const showPreview = () => {
    const host = byId('power-plan-import-differences');
    const preview = state.preview;
    if (!preview) {
      host.replaceChildren();
      sync();
      return;
    }
    const transfer = preview.transfer;
    const issues = listOf(transfer.issues).map(String);
    const skipped = listOf(transfer.skipped_settings).map(String);
    const differences = listOf(transfer.differences).filter((d) => d && typeof d === 'object');
    host.replaceChildren(
      ...issues.map((t) => element('p', 'power-transfer-error', t)),
      ...skipped.map((t) => element('p', 'power-transfer-skipped', '跳过：' + t + '，本机保留原值')),
      ...differences.map((d) => {
        const row = element('div', 'power-transfer-row');
        row.append(element('span', '', String(d.name) + ' ' + String(d.supply).toUpperCase()),
          element('span', '', String(d.original) + ' → ' + String(d.value)));
        return row;
      }));
    const settings = listOf(transfer.document && transfer.document.settings).length;
    const retained = Number.isFinite(transfer.retained_local_settings) ? transfer.retained_local_settings : 0;
    status(settings + ' 项配置 · ' + differences.length + ' 个 AC/DC 改动 · 跳过 ' + skipped.length + ' 项 · '
      + issues.length + ' 个阻断问题 · 本机额外 ' + retained + ' 项保留原值');
    sync();
  };

  const ensureUltimate = async () => {
    const profiles = library();
    if (byId('power-plan-import-source').value !== 'ultimate' || (profiles && profiles.ultimate_source_guid)) return true;
    const go = await window.requestAppConfirmation('开启卓越性能',
      '导入前需要先创建卓越性能方案。此操作不会切换当前方案；创建后再检查参数兼容性。', '开启并预览');
    if (!go) {
      status('尚未开启卓越性能，未预览也未导入');
      return false;
    }
    state.view = await powerProfiles({ operation: 'enable_ultimate' });
    await quietly();
    return true;
  };

  // Previews the kept document under `epoch`; a newer epoch drops the answer.
  const preview = async (epoch) => {
    state.busy = true;
    sync();
    try {
      if (!(await ensureUltimate()) || epoch !== state.epoch) return false;
      const ultimate = byId('power-plan-import-source').value === 'ultimate';
      const text = state.text;
      const answer = await powerProfiles({ operation: 'preview_import', document: text, ultimate });
      if (epoch !== state.epoch) return false;
      const transfer = answer && answer.profiles && answer.profiles.transfer;
      if (!transfer || !transfer.document || !transfer.source_guid) throw new Error('服务端未返回完整预览');
      state.preview = { text, view: answer, transfer, revision: answer.profiles.revision, ultimate };
      byId('power-plan-import-name').value = transfer.document.name === undefined ? '' : String(transfer.document.name);
      byId('power-plan-import-activate').checked = false;
      showPreview();
      return true;
    } catch (error) {
      if (epoch === state.epoch) status('无法预览：' + errorText(error));
      return false;
    } finally {
      if (epoch === state.epoch) {
        state.busy = false;
        sync();
      }
    }
  };

  const keepDocument = (documentObject, epoch) => {
    applyNameRule(documentObject && documentObject.name);
    state.text = JSON.stringify(documentObject);
    return preview(epoch);
  };

  const renderSchemes = () => {
    const select = byId('power-plan-xml-scheme');
    select.replaceChildren(new Option('选择一个方案', ''), ...state.schemes.map((s, at) => new Option(s.scheme, String(at))));
    byId('power-plan-xml-row').hidden = state.schemes.length === 0;
  };

  const onFile = async () => {
    const input = byId('power-plan-import-file');
    const file = input.files && input.files[0];
    setText('power-plan-import-file-name', file ? file.name : '未选择文件');
    const epoch = ++state.epoch;
    state.text = null;
    state.preview = null;
    state.schemes = [];
    renderSchemes();
    showPreview();
    if (!file) return;
    if (file.size > MAX_BYTES) return status('无法预览：方案包不能超过 2 MiB');
    state.busy = true;
    sync();
    let text;
    try {
      text = await file.text();
    } catch (error) {
      if (epoch === state.epoch) status('无法预览：' + errorText(error));
      return;
    } finally {
      if (epoch === state.epoch) {
        state.busy = false;
        sync();
      }
    }
    if (epoch !== state.epoch) return;
    try {
      if (/\.xml$/i.test(file.name) || text.trimStart().startsWith('<')) {
        state.schemes = window.PowerPlanXml.read(text);
        renderSchemes();
        return status('XML 包含 ' + state.schemes.length + ' 个方案，请选择需要导入的方案');
      }
      const parsed = readPackage(text);
      applyNameRule(parsed && parsed.name);
      state.text = text;
    } catch (error) {
      return status('无法预览：' + errorText(error));
    }
    await preview(epoch);
  };

  // The browser's own parser message differs from engine to engine and means nothing
  // to the user; a broken file gets the package reader's wording instead.
  const readPackage = (text) => {
    try {
      return JSON.parse(text);
    } catch (_) {
      throw new Error(BROKEN_PACKAGE);
    }
  };

  const onScheme = async () => {
    const chosen = state.schemes[Number(byId('power-plan-xml-scheme').value)];
    if (!chosen || byId('power-plan-xml-scheme').value === '') return;
    const epoch = ++state.epoch;
    state.preview = null;
    showPreview();
    const complete = listOf(chosen.document.settings).every((s) => 'ac' in s && 'dc' in s);
    if (!complete) return status('无法预览：所选 XML 方案没有完整 AC/DC 值，未猜测或补写缺失值');
    await keepDocument(chosen.document, epoch);
  };

  const onSource = async () => {
    const epoch = ++state.epoch;
    state.preview = null;
    showPreview();
    if (state.text !== null && !state.busy && !locked()) await preview(epoch);
  };

  const importPlan = async () => {
    const kept = state.preview;
    if (state.busy || locked() || !kept || listOf(kept.transfer.issues).length) return;
    const name = byId('power-plan-import-name').value.trim();
    const length = codePoints(name);
    if (length < 1 || length > 64) return status(NAME_REFUSED);
    const activate = byId('power-plan-import-activate').checked;
    const changes = listOf(kept.transfer.differences).length;
    const skipped = listOf(kept.transfer.skipped_settings).length;
    const message = '导入“' + name + '”，包含 ' + changes + ' 个 AC/DC 改动。跳过本机不存在的 ' + skipped
      + ' 项，其余设置及本机额外设置保留原值。' + (activate ? '保存后立即切换。' : '仅保存，当前方案不切换。')
      + '来源配置不代表适合本机或已验证性能提升。';
    state.busy = true;
    sync();
    let sent = false;
    try {
      if (!(await window.requestAppConfirmation('导入电源方案', message, '确认导入'))) return;
      sent = true;
      try {
        await powerProfiles({ operation: 'import', document: kept.text, name, activate, ultimate: kept.ultimate,
          source_guid: kept.transfer.source_guid, revision: kept.revision });
        state.text = null;
        state.epoch++;
        byId('power-plan-import-file').value = '';
        setText('power-plan-import-file-name', '未选择文件');
        status(activate ? '已导入并应用；AC/DC 快照已校验' : '已导入；当前方案未切换，AC/DC 快照已校验');
      } catch (error) {
        // Part of the transaction may be committed: a new preview is required.
        status('导入未完成，请重新预览：' + errorText(error));
      }
      state.preview = null;
      showPreview();
    } finally {
      state.busy = false;
      sync();
    }
    // The import is over once its answer is in: the page's reread of the library and
    // the shown settings (long on a slow machine) holds back no export or new file.
    if (sent) await quietly();
  };

  const fromCommunity = async (documentObject) => {
    if (state.busy || locked()) throw new Error(BUSY);
    const epoch = ++state.epoch;
    state.preview = null;
    showPreview();
    if (!(await keepDocument(documentObject, epoch)) || !state.preview) throw new Error('尚未完成预览');
    window.PowerPlanView.show('power-plan-transfer');
  };

  // Every character a file name may not hold becomes "_".
  const fileName = (name, ext) => String(name === undefined || name === null ? '' : name)
    .replace(/[<>:"/\\|?*\u0000-\u001f]/g, '_') + ext;

  const download = (name, text) => {
    const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 30000);
  };

  const exportPlan = async (profile) => {
    if (!profile) return;
    if (state.busy) return setText('power-plan-profile-status', BUSY);
    setText('power-plan-profile-status', '正在导出“' + profile.name + '”…');
    try {
      const answer = await powerProfiles({ operation: 'export', id: profile.id });
      const doc = answer && answer.profiles && answer.profiles.transfer && answer.profiles.transfer.document;
      if (!doc || typeof doc !== 'object') throw new Error('未返回完整方案');
      const xml = byId('power-plan-export-format').value === 'xml';
      const text = xml ? window.PowerPlanXml.write(doc, profile.guid) : JSON.stringify(doc, null, 2);
      const ext = xml ? '.xml' : '.brumel-power.json';
      const name = fileName(doc.name, ext);
      const saved = '已保存“' + name + '”，包含 ' + listOf(doc.settings).length + ' 项 AC/DC 配置';
      const bridge = shell();
      if (!bridge) {
        download(name, text);
        return setText('power-plan-profile-status', saved);
      }
      if (!bridge.dialog || typeof bridge.dialog.save !== 'function' || !bridge.fs
        || typeof bridge.fs.writeTextFile !== 'function') throw new Error('系统文件保存不可用');
      const path = await bridge.dialog.save({ defaultPath: name, filters: [{ name: '文件', extensions: [ext.slice(ext.lastIndexOf('.') + 1)] }] });
      if (typeof path !== 'string' || path === '') return setText('power-plan-profile-status', '已取消导出');
      await bridge.fs.writeTextFile(path, text);
      setText('power-plan-profile-status', saved);
    } catch (error) {
      setText('power-plan-profile-status', '导出未完成：' + errorText(error));
    }
  };

  const init = (callback) => {
    if (state.wired) return;
    state.wired = true;
    state.callback = typeof callback === 'function' ? callback : null;
    byId('power-plan-import-file').addEventListener('change', onFile);
    byId('power-plan-xml-scheme').addEventListener('change', onScheme);
    byId('power-plan-import-source').addEventListener('change', onSource);
    byId('power-plan-import-save').addEventListener('click', importPlan);
    sync();
  };

  const update = (response) => {
    state.view = response && typeof response === 'object' ? response : null;
    sync();
  };

  window.PowerPlanTransfer = Object.freeze({ init, update, fromCommunity, export: exportPlan });
})();
