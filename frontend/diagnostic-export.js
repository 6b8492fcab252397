// Exporting the runtime governor's shadow capture. The folder is asked for once and
// kept; the page never makes up a path of its own: every folder it writes to is one
// the shell's folder dialog returned, now or earlier.
(() => {
  'use strict';

  const STORAGE_KEY = 'brumel_shadow_export_directory';
  const PLACEHOLDER = '首次导出时选择目录';

  const byId = (id) => document.getElementById(id);
  const errorText = (error) => (error && typeof error === 'object' && 'message' in error ? String(error.message) : String(error));
  const shell = () => window.__KOVA_SHELL__ || null;

  const ui = {
    exportButton: byId('btn-export-shadow'),
    settingsButton: byId('btn-export-shadow-settings'),
    dialog: byId('shadow-export-dialog'),
    path: byId('shadow-export-path'),
    status: byId('shadow-export-status'),
    choose: byId('shadow-export-choose'),
    open: byId('shadow-export-open'),
    reset: byId('shadow-export-reset'),
  };

  const storedFolder = () => {
    try {
      const value = localStorage.getItem(STORAGE_KEY);
      return typeof value === 'string' && value !== '' ? value : null;
    } catch (_) {
      return null;
    }
  };
  const storeFolder = (folder) => {
    try {
      if (folder === null) localStorage.removeItem(STORAGE_KEY);
      else localStorage.setItem(STORAGE_KEY, folder);
    } catch (_) {}
  };

  const updateTooltips = () => {
    const folder = storedFolder();
    const where = folder ? '\n当前目录：' + folder : '\n' + PLACEHOLDER;
    if (ui.exportButton) ui.exportButton.setAttribute('data-tip', '导出诊断' + where);
    if (ui.settingsButton) ui.settingsButton.setAttribute('data-tip', '设置诊断导出目录' + where);
  };

  const showPath = () => {
    if (ui.path) ui.path.value = storedFolder() || PLACEHOLDER;
  };
  const setStatus = (text) => {
    if (ui.status) ui.status.textContent = text;
  };

  // The shell's folder dialog: one directory, or nothing when the user cancels.
  // Throws when the dialog cannot be opened at all.
  const askFolder = async () => {
    const dialog = shell() && shell().dialog;
    if (!dialog || typeof dialog.open !== 'function') throw new Error('目录选择器不可用');
    const current = storedFolder();
    const answer = await dialog.open({
      directory: true,
      multiple: false,
      title: '选择 Brumel 诊断导出目录',
      ...(current ? { defaultPath: current } : {}),
    });
    return typeof answer === 'string' && answer !== '' ? answer : null;
  };

  // Stores what the dialog returned; `quiet` during an export, which has its own toast.
  const chooseFolder = async (quiet) => {
    const folder = await askFolder();
    if (!folder) return null;
    storeFolder(folder);
    updateTooltips();
    if (!quiet) window.showToast('诊断导出目录已设置：' + folder, 'success');
    return folder;
  };

  const openSettings = () => {
    if (!ui.dialog) return;
    const folder = storedFolder();
    showPath();
    setStatus(folder ? '已保存目录；下次导出将直接写入此目录。' : '尚未选择目录；导出时会请求选择。');
    if (!ui.dialog.open) ui.dialog.showModal();
  };

  const chooseInDialog = async () => {
    ui.choose.disabled = true;
    let folder = null;
    try {
      folder = await chooseFolder(false);
    } catch (e) {
      const text = '无法打开目录选择器：' + errorText(e);
      setStatus(text);
      window.showToast(text, 'error');
      return;
    } finally {
      ui.choose.disabled = false;
    }
    showPath();
    setStatus(folder ? '目录已更新，仅用于后续诊断导出。' : '已取消选择，原目录未更改。');
  };

  const resetFolder = () => {
    storeFolder(null);
    updateTooltips();
    showPath();
    setStatus('已清除目录，下次导出时重新选择。');
  };

  const revealFolder = async () => {
    const folder = storedFolder();
    const fail = (text) => {
      setStatus(text);
      window.showToast(text, 'error');
    };
    if (!folder) return fail('请先选择导出目录');
    try {
      const opener = shell() && shell().opener;
      if (!opener || typeof opener.revealItemInDir !== 'function') throw new Error('文件管理器不可用');
      await opener.revealItemInDir(folder);
    } catch (e) {
      fail('无法打开导出目录：' + errorText(e));
    }
  };

  const exportShadow = async () => {
    const button = ui.exportButton;
    button.disabled = true;
    button.setAttribute('aria-busy', 'true');
    try {
      let folder = storedFolder();
      if (!folder) {
        try {
          folder = await chooseFolder(true);
        } catch (e) {
          window.showToast('无法打开目录选择器：' + errorText(e), 'error');
          return;
        }
      }
      if (!folder) return;
      try {
        const written = await window.invoke('governor_shadow_export', { exportDir: folder });
        window.showToast('诊断数据已导出：' + String(written), 'success');
      } catch (e) {
        window.showToast('诊断导出失败，请通过齿轮重新选择目录：' + errorText(e), 'error');
      }
    } finally {
      button.disabled = false;
      button.removeAttribute('aria-busy');
    }
  };

  const wire = (element, handler) => {
    if (element) element.addEventListener('click', () => { handler().catch((e) => console.warn(e)); });
  };
  wire(ui.exportButton, exportShadow);
  wire(ui.settingsButton, async () => openSettings());
  wire(ui.choose, chooseInDialog);
  wire(ui.reset, async () => resetFolder());
  wire(ui.open, revealFolder);
  updateTooltips();
})();
