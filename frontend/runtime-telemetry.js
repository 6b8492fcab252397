// The monitor page's live load: the two-minute pressure chart of background and game
// CPU with its dynamic observation line, one bar per logical processor, the memory
// bar, and the governor's state line in the policy panel. Samples arrive once a
// second and keep filling the history while the page is not shown; nothing is drawn
// then, and the canvas gives its backing store back.
(() => {
  'use strict';

  const shell = window.__KOVA_SHELL__ && typeof window.__KOVA_SHELL__.listen === 'function'
    ? window.__KOVA_SHELL__ : null;
  const byId = (id) => document.getElementById(id);
  const canvas = byId('runtime-pressure-canvas');
  const stage = byId('runtime-telemetry-stage');
  if (!canvas || !stage) return;

  const HISTORY = 120;
  const OBSERVED = 60;
  const COLOURS = { grid: '#f0f0f0', label: '#7a7a7a', threshold: '#0066cc', background: '#7a7a7a', game: '#16834a' };
  // The scale's labels are set in 10px type.
  const LABEL_HEIGHT = 10;
  const PREVIEW_UNAVAILABLE = '浏览器预览无法读取 Windows 实时性能计数器，请运行桌面版查看真实数据。';

  const state = {
    background: [],
    game: [],
    series: { game: true, background: true, threshold: true },
    paused: false,
    last: null,
    stale: false,
    // No sample came for SILENCE_MS while the subscription stood: the live label
    // would be a lie.
    silent: false,
    silenceTimer: null,
    // When the last sample came (the page's monotonic clock): a silent label says how
    // long ago that was, however long the silence lasts.
    lastAt: null,
    wasVisible: true,
  };
  const SILENCE_MS = 3000;
  const SILENCE_TICK_MS = 1000;
  const silentText = () => {
    const seconds = Math.max(0, Math.floor((performance.now() - state.lastAt) / 1000));
    const since = seconds < 60 ? seconds + ' 秒' : seconds < 3600 ? Math.floor(seconds / 60) + ' 分钟'
      : Math.floor(seconds / 3600) + ' 小时';
    return since + '未收到新采样';
  };

  const finite = (value) => typeof value === 'number' && Number.isFinite(value);
  const clamp = (value, low, high) => Math.min(high, Math.max(low, value));
  const whole = (value) => Math.round(value).toFixed(0);

  const windowShown = () => {
    if (window.runtimeUi && typeof window.runtimeUi.visible === 'function') return window.runtimeUi.visible();
    return !document.hidden;
  };
  const renderable = () => {
    if (window.runtimeUi && typeof window.runtimeUi.visible === 'function') return window.runtimeUi.visible('monitor');
    return !document.hidden;
  };
  state.wasVisible = windowShown();

  const setText = (id, text) => {
    const element = byId(id);
    if (element && element.textContent !== text) element.textContent = text;
    return element;
  };
  // A number with a small unit behind it, or "--" alone.
  const setPercent = (id, value) => {
    const element = byId(id);
    if (!element) return;
    if (!finite(value)) {
      element.textContent = '--';
      return;
    }
    const unit = document.createElement('span');
    unit.className = 'metric-unit';
    unit.textContent = '%';
    element.replaceChildren(document.createTextNode(whole(value)), unit);
  };

  // --- history
  const append = (series, value) => {
    series.push(finite(value) ? value : null);
    if (series.length > HISTORY) series.splice(0, series.length - HISTORY);
  };

  const percentile = (sorted, ratio) => {
    const position = (sorted.length - 1) * ratio;
    const low = Math.floor(position);
    const high = Math.ceil(position);
    return sorted[low] + (sorted[high] - sorted[low]) * (position - low);
  };
  const observationLine = () => {
    const values = state.background.filter((v) => v !== null).slice(-OBSERVED);
    if (values.length < 8) return 50;
    const sorted = [...values].sort((a, b) => a - b);
    const q1 = percentile(sorted, 0.25);
    const q3 = percentile(sorted, 0.75);
    return clamp(q3 + Math.max(8, 1.5 * (q3 - q1)), 20, 85);
  };

  // --- chart
  const releaseCanvas = () => {
    if (canvas.width !== 1 || canvas.height !== 1) {
      canvas.width = 1;
      canvas.height = 1;
    }
  };

  const drawChart = () => {
    if (!renderable()) return;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    if (!width || !height) return;
    const ratio = Math.min(2, window.devicePixelRatio || 1);
    const backingWidth = Math.round(width * ratio);
    const backingHeight = Math.round(height * ratio);
    if (canvas.width !== backingWidth || canvas.height !== backingHeight) {
      canvas.width = backingWidth;
      canvas.height = backingHeight;
    }
    const context = canvas.getContext('2d');
    if (!context) return;
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);
    const plotWidth = width - 30;
    const y = (value) => 6 + (height - 12) * (1 - clamp(value, 0, 100) / 100);
    // Horizontal lines sit on the middle of a device pixel row, so they stay crisp.
    const crisp = (value) => (Math.round(y(value) * ratio - 0.5) + 0.5) / ratio;

    context.lineWidth = 1;
    context.setLineDash([]);
    context.font = '10px system-ui';
    context.textAlign = 'right';
    for (const value of [100, 75, 50, 25, 0]) {
      context.strokeStyle = COLOURS.grid;
      context.beginPath();
      context.moveTo(0, crisp(value));
      context.lineTo(plotWidth, crisp(value));
      context.stroke();
      context.fillStyle = COLOURS.label;
      // A label sits 3 units below its line; one that would run past the bottom edge
      // (the 0 line lies 6 units above it) sits 3 units above its line instead.
      const below = y(value) + 3 + LABEL_HEIGHT <= height;
      context.textBaseline = below ? 'top' : 'bottom';
      context.fillText(String(value), width, below ? y(value) + 3 : y(value) - 3);
    }
    context.lineJoin = 'round';
    context.lineCap = 'round';

    if (state.series.threshold) {
      context.strokeStyle = COLOURS.threshold;
      context.lineWidth = 1;
      context.setLineDash([4, 5]);
      const line = crisp(observationLine());
      context.beginPath();
      context.moveTo(0, line);
      context.lineTo(plotWidth, line);
      context.stroke();
      context.setLineDash([]);
    }
    const drawSeries = (series, colour, lineWidth) => {
      context.strokeStyle = colour;
      context.lineWidth = lineWidth;
      context.beginPath();
      let drawing = false;
      series.forEach((value, index) => {
        if (value === null) {
          drawing = false;
          return;
        }
        const x = ((HISTORY - series.length + index) / (HISTORY - 1)) * plotWidth;
        if (drawing) context.lineTo(x, y(value));
        else context.moveTo(x, y(value));
        drawing = true;
      });
      context.stroke();
    };
    if (state.series.background) drawSeries(state.background, COLOURS.background, 1.5);
    if (state.series.game) drawSeries(state.game, COLOURS.game, 1.75);
  };

  // --- processor grid
  const renderGrid = (values) => {
    const grid = byId('runtime-cpu-grid');
    if (!grid) return;
    if (!values.length) {
      grid.dataset.telemetryState = 'unavailable';
      grid.replaceChildren();
      grid.textContent = '逐核心负载不可用';
      return;
    }
    const slots = grid.querySelectorAll('.telemetry-cpu-slot');
    if (grid.dataset.telemetryState !== 'available' || slots.length !== values.length) {
      grid.replaceChildren(...values.map((_, index) => {
        const slot = document.createElement('span');
        slot.className = 'telemetry-cpu-slot';
        slot.title = '逻辑处理器 ' + index;
        slot.appendChild(document.createElement('span'));
        return slot;
      }));
    }
    grid.dataset.telemetryState = 'available';
    grid.querySelectorAll('.telemetry-cpu-slot').forEach((slot, index) => {
      const value = finite(values[index]) ? clamp(values[index], 0, 100) : 0;
      slot.firstElementChild.style.height = Math.max(4, value) + '%';
      slot.title = '逻辑处理器 ' + index + ' · ' + value.toFixed(1) + '%';
    });
  };

  // --- one sample
  const gigabytes = (bytes) => (finite(bytes) && bytes > 0 ? (bytes / 1024 ** 3).toFixed(1) : '--');

  const setBadge = (text, live) => {
    const badge = setText('runtime-sampling-badge', text);
    if (badge) badge.classList.toggle('badge-measured', live);
  };

  const renderAvailable = (sample) => {
    const gameActive = sample.game_active === true;
    stage.classList.add('has-data');
    setText('runtime-pressure-heading', gameActive ? '游戏负载与后台压力' : '后台压力实时监测');
    setText('runtime-pressure-title', gameActive ? '系统压力与游戏负载' : '系统与后台压力实时监测');
    setText('mon-game-label', gameActive ? '已叠加游戏进程 CPU；FPS 与帧时间保留给独立测试流程。'
      : '后台压力持续显示；识别到游戏后自动叠加游戏 CPU 曲线。');
    setPercent('runtime-cpu-total', sample.system_cpu_percent);
    const logical = Array.isArray(sample.logical_cpu_percent) ? sample.logical_cpu_percent : [];
    setText('runtime-cpu-count', logical.length + ' 个逻辑处理器');
    setText('runtime-cpu-sample-state', state.silent ? silentText() : state.stale ? '上次读数 · 等待新采样' : '1 Hz 真实采样');
    const total = gigabytes(sample.memory_total_bytes);
    setText('runtime-memory-total', gigabytes(sample.memory_used_bytes) + ' / ' + total + (total === '--' ? '' : ' GB'));
    const fill = byId('runtime-memory-fill');
    if (fill) fill.style.width = (finite(sample.memory_percent) ? clamp(sample.memory_percent, 0, 100) : 0) + '%';
    setText('runtime-memory-percent', '系统 ' + (finite(sample.memory_percent) ? whole(sample.memory_percent) : '--') + '%');
    setText('runtime-game-load-state', gameActive ? '游戏负载已识别' : '等待游戏进程');
    const gameCell = byId('mon-game-cpu');
    if (gameActive && finite(sample.game_cpu_percent)) setPercent('mon-game-cpu', sample.game_cpu_percent);
    else setText('mon-game-cpu', '等待中');
    if (gameCell) gameCell.classList.toggle('summary-game', !gameActive);
    setPercent('mon-background-pressure', sample.background_cpu_percent);
    if (state.silent) setBadge('采样中断', false);
    else setBadge(sample.preview === true ? '视觉预览' : '1 Hz 实时', true);
    renderGrid(logical);
    if (!state.paused) drawChart();
  };

  const renderUnavailable = (sample) => {
    stage.classList.remove('has-data');
    const fill = byId('runtime-memory-fill');
    if (fill) fill.style.width = '0%';
    setText('runtime-memory-total', '-- / --');
    setText('runtime-memory-percent', '采样不可用');
    setBadge('采样失败', false);
    setText('runtime-cpu-count', '--');
    renderGrid([]);
    if (!state.paused) drawChart();
    setText('runtime-pressure-title', '系统遥测暂不可用');
    const error = sample && typeof sample.error === 'string' && sample.error !== '' ? sample.error : '等待 Windows 性能计数器';
    setText('mon-game-label', error);
    setText('runtime-cpu-total', '--');
    setText('runtime-cpu-sample-state', '采样失败');
    setText('mon-game-cpu', '--');
    setText('mon-background-pressure', '--');
  };

  const render = (sample) => {
    if (sample && sample.available === true) renderAvailable(sample);
    else renderUnavailable(sample);
  };

  // Started with the subscription and again by every sample and every return to the
  // screen (the back end sends nothing while the window is hidden, and the timer stops
  // then). Once silent, the label's count goes on every second.
  const stopSilenceTimer = () => {
    if (state.silenceTimer !== null) clearTimeout(state.silenceTimer);
    state.silenceTimer = null;
  };
  const watchSilence = () => {
    stopSilenceTimer();
    const silence = () => {
      const first = !state.silent;
      state.silent = true;
      if (renderable() && state.last) {
        if (first) render(state.last);
        else if (state.last.available === true) setText('runtime-cpu-sample-state', silentText());
      }
      state.silenceTimer = setTimeout(silence, SILENCE_TICK_MS);
    };
    state.silenceTimer = setTimeout(silence, SILENCE_MS);
  };

  const receive = (sample) => {
    const available = Boolean(sample && sample.available === true);
    state.last = sample;
    state.lastAt = performance.now();
    state.stale = false;
    state.silent = false;
    if (shell) watchSilence();
    append(state.background, available ? sample.background_cpu_percent : null);
    append(state.game, available ? sample.game_cpu_percent : null);
    if (renderable()) render(sample);
  };

  // --- controls
  const legend = document.querySelectorAll('.legend-toggle[data-series]');
  for (const button of legend) {
    button.addEventListener('click', () => {
      const name = button.dataset.series;
      if (!Object.prototype.hasOwnProperty.call(state.series, name)) return;
      state.series[name] = !state.series[name];
      button.setAttribute('aria-pressed', String(state.series[name]));
      drawChart();
    });
  }

  const pauseButton = byId('btn-pause-chart');
  const icon = (name) => (typeof window.dynamicIcon === 'function' ? window.dynamicIcon(name) : '');
  if (pauseButton) {
    pauseButton.addEventListener('click', () => {
      state.paused = !state.paused;
      const label = state.paused ? '继续曲线' : '暂停曲线';
      pauseButton.setAttribute('aria-pressed', String(state.paused));
      pauseButton.setAttribute('aria-label', label);
      pauseButton.setAttribute('data-tip', label);
      pauseButton.innerHTML = icon(state.paused ? 'play' : 'pause');
      if (!state.paused) drawChart();
    });
  }

  window.addEventListener('runtime-ui-update', () => {
    const shown = windowShown();
    if (state.wasVisible && !shown) {
      // The hidden period shows as a gap in both series.
      state.stale = true;
      append(state.background, null);
      append(state.game, null);
      stopSilenceTimer();
    }
    if (shell && shown && !state.wasVisible) {
      state.silent = false;
      watchSilence();
    }
    state.wasVisible = shown;
    if (!renderable()) {
      if (!state.paused) releaseCanvas();
      return;
    }
    if (state.last) render(state.last);
    if (state.stale && !state.silent) setText('runtime-cpu-sample-state', '上次读数 · 等待新采样');
  });
  window.addEventListener('resize', () => drawChart());

  // --- governor state line
  const GOVERNOR_COLOURS = { grey: '#7a7a7a', red: '#c0363c', amber: '#a46400', green: '#16834a', blue: '#0066cc' };
  const WARMING_TIP = '曲线是后台总压力；自动动作要求单个安全进程连续达到门槛。当前前台应用家族、系统、反作弊、输入音频和游戏平台不会被自动修改。';
  const count = (value) => (Number.isFinite(value) ? value : 0);

  window.renderGovernorShadow = (status) => {
    const line = byId('runtime-governor-state');
    if (!line) return;
    const shadow = status && status.governor_shadow;
    const background = (status && status.background) || {};
    const show = (text, colour, tip) => {
      line.textContent = text;
      line.style.color = colour;
      if (tip !== undefined) line.setAttribute('data-tip', tip);
    };
    if (!shadow || shadow.game_active !== true) {
      return show('等待游戏', GOVERNOR_COLOURS.grey, '游戏会话开始后自动进行只读 Shadow 采集');
    }
    if (shadow.persist_error) return show('采集写入失败', GOVERNOR_COLOURS.red, String(shadow.persist_error));
    if (shadow.phase === 'warming') {
      const tip = line.getAttribute('data-tip');
      return show('采样预热 ' + Math.min(count(shadow.samples_collected), 15) + '/15', GOVERNOR_COLOURS.amber,
        tip ? undefined : WARMING_TIP);
    }
    const required = Number.isFinite(shadow.auto_hot_frames_required) ? shadow.auto_hot_frames_required : 5;
    const progress = Math.min(count(shadow.auto_max_hot_frames), required);
    const candidates = count(background.auto_candidate_instances);
    const raw = Array.isArray(shadow.auto_candidates) ? shadow.auto_candidates.length : 0;
    const applied = count(background.auto_applied_instances);
    const pending = Math.max(0, candidates - applied);
    const observed = count(shadow.suggested_tuning_instances);
    const rejected = count(background.auto_rejected_instances);
    let text;
    if (background.auto_manage_enabled === false) text = '智能管理已关闭';
    else if (applied > 0) text = '持续隔离 ' + applied + ' · 观察 ' + observed;
    else if (raw > 0) text = '安全校验中 · 压力候选 ' + raw + ' · 通过 ' + candidates;
    else text = '等待候选 · 门槛 ' + progress + '/' + required;
    show(text, applied > 0 ? GOVERNOR_COLOURS.green : GOVERNOR_COLOURS.blue,
      '观察 ' + observed + ' 个持续活跃进程；本轮压力候选 ' + raw + '，安全校验通过 ' + candidates + '，本次游戏期间保持隔离 '
      + applied + '，待应用 ' + pending + '；因保护名单、身份无法确认或失败熔断拒绝 ' + rejected + '。');
  };
  // A status that came before this module loaded is shown now.
  if (window.lastResidentStatus) window.renderGovernorShadow(window.lastResidentStatus);

  // --- start
  const params = new URLSearchParams(location.search);
  if (!shell) {
    if (!params.has('telemetry-preview')) {
      renderUnavailable({ available: false, error: PREVIEW_UNAVAILABLE });
      return;
    }
    const withGame = params.has('session-preview');
    let tick = 0;
    const previewSample = () => {
      const logical = Array.from({ length: 24 }, (_, i) =>
        clamp(24 + Math.sin((tick + 1.7 * i) / 5) * 17 + (i % 5) * 4, 2, 92));
      const system = logical.reduce((sum, v) => sum + v, 0) / logical.length;
      const game = withGame ? 8 + 3 * Math.sin(tick / 4) : undefined;
      return {
        available: true, preview: true, system_cpu_percent: system, logical_cpu_percent: logical,
        game_cpu_percent: game, background_cpu_percent: Math.max(0, system - (game || 0)), game_active: withGame,
        memory_used_bytes: 11.2 * 1024 ** 3, memory_total_bytes: 31.8 * 1024 ** 3, memory_percent: 35.2,
      };
    };
    setInterval(() => {
      receive(previewSample());
      tick += 1;
      setText('mon-game-label', '浏览器视觉预览；桌面版使用 Windows 实时性能计数器。');
      setText('runtime-cpu-sample-state', '视觉预览数据');
    }, 1000);
    return;
  }
  shell.listen('system-telemetry', (event) => receive(event && event.payload))
    .then(watchSilence, (error) => renderUnavailable({
      available: false,
      error: error && typeof error === 'object' && 'message' in error ? String(error.message) : String(error),
    }));
})();
