// The banner above every page that offers to put back the package power limits an
// earlier hardware tuning left applied, and follows the start-up recovery until it ends.
(() => {
  'use strict';

  const shell = window.__KOVA_SHELL__ && typeof window.__KOVA_SHELL__.invoke === 'function'
    ? window.__KOVA_SHELL__ : null;
  const section = document.getElementById('hardware-recovery');
  const message = document.getElementById('hardware-recovery-message');
  const refreshButton = document.getElementById('hardware-recovery-refresh');
  const pl1 = document.getElementById('hardware-recovery-pl1');
  const pl2 = document.getElementById('hardware-recovery-pl2');
  if (!shell || !section || !message || !refreshButton) return;

  const RESTORE_ACTIONS = { pl1: 'restore_intel_power_limit', pl2: 'restore_intel_pl2' };
  const RETRY_MS = 1000;
  const NOTHING_LEFT = '没有待恢复的历史硬件记录。';
  let busy = false;
  // The banner says what it reports: "info" (records kept), "error" (a failure) or
  // "done" (nothing left, shown until the pointer leaves it).
  const setState = (state) => { section.dataset.state = state; };
  // A banner under the pointer does not vanish from under it: the content below would
  // move up into the pointer's place and take its next click. It holds its place with
  // the result until the pointer leaves.
  const hide = (result) => {
    if (!section.hidden && section.matches(':hover')) {
      setState('done');
      message.textContent = result || NOTHING_LEFT;
      return;
    }
    section.hidden = true;
  };
  section.addEventListener('pointerleave', () => {
    if (section.dataset.state === 'done') section.hidden = true;
  });

  const errorText = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));
  const restoreButtons = () => [pl1, pl2].filter(Boolean);
  const disableRestores = () => { for (const b of restoreButtons()) b.disabled = true; };

  const update = async (result) => {
    const status = await shell.invoke('hardware_tuning_recovery_status', {});
    const recorded1 = Boolean(status && status.pl1_recorded === true);
    const recorded2 = Boolean(status && status.pl2_recorded === true);
    const startup = status ? status.startup_status : undefined;
    if (pl1) pl1.hidden = !recorded1;
    if (pl2) pl2.hidden = !recorded2;
    for (const b of restoreButtons()) b.disabled = startup !== 1;
    message.textContent = startup === 2
      ? '历史恢复未完成，请保留日志并检查；不会开始新的硬件测试。'
      : '存在历史硬件应用记录，尚未回读当前硬件；可按需恢复原值。';
    if (!(recorded1 || recorded2 || startup === 2)) {
      hide(result);
    } else {
      section.hidden = false;
      setState(startup === 2 ? 'error' : 'info');
    }
    if (startup === 0) setTimeout(refreshStatus, RETRY_MS);
  };

  const refreshStatus = async () => {
    if (busy) return;
    busy = true;
    refreshButton.disabled = true;
    try {
      await update();
    } catch (e) {
      section.hidden = false;
      setState('error');
      disableRestores();
      message.textContent = '恢复状态读取失败：' + errorText(e);
    } finally {
      busy = false;
      refreshButton.disabled = false;
    }
  };

  const restore = async (which) => {
    if (busy) return;
    busy = true;
    refreshButton.disabled = true;
    disableRestores();
    try {
      const answer = await shell.invoke('hardware_tuning_sensor_backend_action', { action: RESTORE_ACTIONS[which] });
      const text = typeof answer === 'string' ? answer : String(answer);
      await update(text);
      if (typeof window.showToast === 'function') window.showToast(text);
    } catch (e) {
      section.hidden = false;
      setState('error');
      disableRestores();
      message.textContent = '恢复未完成：' + errorText(e) + '；请刷新状态后检查。';
    } finally {
      busy = false;
      refreshButton.disabled = false;
    }
  };

  refreshButton.addEventListener('click', refreshStatus);
  if (pl1) pl1.addEventListener('click', () => restore('pl1'));
  if (pl2) pl2.addEventListener('click', () => restore('pl2'));
  refreshStatus();
})();
