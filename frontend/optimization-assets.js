// Icon shapes: Lucide outline icons (ISC licence, see /assets/LUCIDE-LICENSE), lucide-static 1.87.0.
// The presentation table of the optimize page: its icons, the eight categories in
// display order, and the page's own wording for the catalogue entries it knows.
(() => {
  'use strict';

  const shapes = {
    "chevron-right": "<path d=\"m9 18 6-6-6-6\"/>",
    "minus": "<path d=\"M5 12h14\"/>",
    "maximize": "<path d=\"M8 3H5a2 2 0 0 0-2 2v3\"/><path d=\"M21 8V5a2 2 0 0 0-2-2h-3\"/><path d=\"M3 16v3a2 2 0 0 0 2 2h3\"/><path d=\"M16 21h3a2 2 0 0 0 2-2v-3\"/>",
    "x": "<path d=\"M18 6 6 18\"/><path d=\"m6 6 12 12\"/>",
    "activity": "<path d=\"M22 12h-2.48a2 2 0 0 0-1.93 1.46l-2.35 8.36a.25.25 0 0 1-.48 0L9.24 2.18a.25.25 0 0 0-.48 0l-2.35 8.36A2 2 0 0 1 4.49 12H2\"/>",
    "sliders-horizontal": "<path d=\"M10 5H3\"/><path d=\"M12 19H3\"/><path d=\"M14 3v4\"/><path d=\"M16 17v4\"/><path d=\"M21 12h-9\"/><path d=\"M21 19h-5\"/><path d=\"M21 5h-7\"/><path d=\"M8 10v4\"/><path d=\"M8 12H3\"/>",
    "chart-no-axes-column": "<path d=\"M5 21v-6\"/><path d=\"M12 21V3\"/><path d=\"M19 21V9\"/>",
    "chart-no-axes-combined": "<path d=\"M12 16v5\"/><path d=\"M16 14.639V21\"/><path d=\"M20 10.656V21\"/><path d=\"m22 3-8.646 8.646a.5.5 0 0 1-.708 0L9.354 8.354a.5.5 0 0 0-.707 0L2 15\"/><path d=\"M4 18.463V21\"/><path d=\"M8 14.656V21\"/>",
    "plug-zap": "<path d=\"M6.3 20.3a2.4 2.4 0 0 0 3.4 0L12 18l-6-6-2.3 2.3a2.4 2.4 0 0 0 0 3.4Z\"/><path d=\"m2 22 3-3\"/><path d=\"M7.5 13.5 10 11\"/><path d=\"M10.5 16.5 13 14\"/><path d=\"m18 3-4 4h6l-4 4\"/>",
    "tv-minimal-play": "<path d=\"M15.033 9.44a.647.647 0 0 1 0 1.12l-4.065 2.352a.645.645 0 0 1-.968-.56V7.648a.645.645 0 0 1 .967-.56z\"/><path d=\"M7 21h10\"/><rect width=\"20\" height=\"14\" x=\"2\" y=\"3\" rx=\"2\"/>",
    "download": "<path d=\"M12 15V3\"/><path d=\"M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4\"/><path d=\"m7 10 5 5 5-5\"/>",
    "settings-2": "<path d=\"M14 17H5\"/><path d=\"M19 7h-9\"/><circle cx=\"17\" cy=\"17\" r=\"3\"/><circle cx=\"7\" cy=\"7\" r=\"3\"/>",
    "plus": "<path d=\"M5 12h14\"/><path d=\"M12 5v14\"/>",
    "radio": "<path d=\"M16.247 7.761a6 6 0 0 1 0 8.478\"/><path d=\"M19.075 4.933a10 10 0 0 1 0 14.134\"/><path d=\"M4.925 19.067a10 10 0 0 1 0-14.134\"/><path d=\"M7.753 16.239a6 6 0 0 1 0-8.478\"/><circle cx=\"12\" cy=\"12\" r=\"2\"/>",
    "pause": "<rect x=\"14\" y=\"3\" width=\"5\" height=\"18\" rx=\"1\"/><rect x=\"5\" y=\"3\" width=\"5\" height=\"18\" rx=\"1\"/>",
    "rotate-ccw": "<path d=\"M3 12a9 9 0 1 0 9-9 9.75 9.75 0 0 0-6.74 2.74L3 8\"/><path d=\"M3 3v5h5\"/>",
    "scan-line": "<path d=\"M3 7V5a2 2 0 0 1 2-2h2\"/><path d=\"M17 3h2a2 2 0 0 1 2 2v2\"/><path d=\"M21 17v2a2 2 0 0 1-2 2h-2\"/><path d=\"M7 21H5a2 2 0 0 1-2-2v-2\"/><path d=\"M7 12h10\"/>",
    "cpu": "<path d=\"M12 20v2\"/><path d=\"M12 2v2\"/><path d=\"M17 20v2\"/><path d=\"M17 2v2\"/><path d=\"M2 12h2\"/><path d=\"M2 17h2\"/><path d=\"M2 7h2\"/><path d=\"M20 12h2\"/><path d=\"M20 17h2\"/><path d=\"M20 7h2\"/><path d=\"M7 20v2\"/><path d=\"M7 2v2\"/><rect x=\"4\" y=\"4\" width=\"16\" height=\"16\" rx=\"2\"/><rect x=\"8\" y=\"8\" width=\"8\" height=\"8\" rx=\"1\"/>",
    "list-filter": "<path d=\"M2 5h20\"/><path d=\"M6 12h12\"/><path d=\"M9 19h6\"/>",
    "hard-drive": "<path d=\"M10 16h.01\"/><path d=\"M2.212 11.577a2 2 0 0 0-.212.896V18a2 2 0 0 0 2 2h16a2 2 0 0 0 2-2v-5.527a2 2 0 0 0-.212-.896L18.55 5.11A2 2 0 0 0 16.76 4H7.24a2 2 0 0 0-1.79 1.11z\"/><path d=\"M21.946 12.013H2.054\"/><path d=\"M6 16h.01\"/>",
    "monitor": "<rect width=\"20\" height=\"14\" x=\"2\" y=\"3\" rx=\"2\"/><line x1=\"8\" x2=\"16\" y1=\"21\" y2=\"21\"/><line x1=\"12\" x2=\"12\" y1=\"17\" y2=\"21\"/>",
    "git-branch": "<path d=\"M15 6a9 9 0 0 0-9 9V3\"/><circle cx=\"18\" cy=\"6\" r=\"3\"/><circle cx=\"6\" cy=\"18\" r=\"3\"/>",
    "columns-3": "<rect width=\"18\" height=\"18\" x=\"3\" y=\"3\" rx=\"2\"/><path d=\"M9 3v18\"/><path d=\"M15 3v18\"/>",
    "layers": "<path d=\"M12.83 2.18a2 2 0 0 0-1.66 0L2.6 6.08a1 1 0 0 0 0 1.83l8.58 3.91a2 2 0 0 0 1.66 0l8.58-3.9a1 1 0 0 0 0-1.83z\"/><path d=\"M2 12a1 1 0 0 0 .58.91l8.6 3.91a2 2 0 0 0 1.65 0l8.58-3.9A1 1 0 0 0 22 12\"/><path d=\"M2 17a1 1 0 0 0 .58.91l8.6 3.91a2 2 0 0 0 1.65 0l8.58-3.9A1 1 0 0 0 22 17\"/>",
    "shield-check": "<path d=\"M20 13c0 5-3.5 7.5-7.66 8.95a1 1 0 0 1-.67-.01C7.5 20.5 4 18 4 13V6a1 1 0 0 1 1-1c2 0 4.5-1.2 6.24-2.72a1.17 1.17 0 0 1 1.52 0C14.51 3.81 17 5 19 5a1 1 0 0 1 1 1z\"/><path d=\"m9 12 2 2 4-4\"/>",
    "chevron-down": "<path d=\"m6 9 6 6 6-6\"/>",
    "arrow-up-right": "<path d=\"M7 7h10v10\"/><path d=\"M7 17 17 7\"/>",
    "shield": "<path d=\"M20 13c0 5-3.5 7.5-7.66 8.95a1 1 0 0 1-.67-.01C7.5 20.5 4 18 4 13V6a1 1 0 0 1 1-1c2 0 4.5-1.2 6.24-2.72a1.17 1.17 0 0 1 1.52 0C14.51 3.81 17 5 19 5a1 1 0 0 1 1 1z\"/>",
    "trash-2": "<path d=\"M10 11v6\"/><path d=\"M14 11v6\"/><path d=\"M19 6v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6\"/><path d=\"M3 6h18\"/><path d=\"M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2\"/>",
    "play": "<path d=\"M5 5a2 2 0 0 1 3.008-1.728l11.997 6.998a2 2 0 0 1 .003 3.458l-12 7A2 2 0 0 1 5 19z\"/>",
    "check": "<path d=\"M20 6 9 17l-5-5\"/>",
    "folder": "<path d=\"M20 20a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.69-.9L9.6 3.9A2 2 0 0 0 7.93 3H4a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2Z\"/>",
    "folder-open": "<path d=\"m6 14 1.5-2.9A2 2 0 0 1 9.24 10H20a2 2 0 0 1 1.94 2.5l-1.54 6a2 2 0 0 1-1.95 1.5H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h3.9a2 2 0 0 1 1.69.9l.81 1.2a2 2 0 0 0 1.67.9H18a2 2 0 0 1 2 2v2\"/>",
  };
  const open = '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" ' +
    'stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">';
  const icons = {};
  for (const [name, body] of Object.entries(shapes)) icons[name] = open + body + '</svg>';

  const categories = [
    { id: 'input', label: '输入响应', icon: 'activity' },
    { id: 'network', label: '网络', icon: 'radio' },
    { id: 'audio', label: '音频', icon: 'sliders-horizontal' },
    { id: 'gaming', label: '游戏兼容', icon: 'monitor' },
    { id: 'system', label: '系统调度', icon: 'cpu' },
    { id: 'desktop', label: '桌面', icon: 'layers' },
    { id: 'advanced', label: '高级设置', icon: 'settings-2' },
    { id: 'rejected', label: '拒绝清单', icon: 'shield' },
  ];

  // Laid over the back end's rows: name, summary and source replace its texts; the
  // group exists only here.
  const row = (group, name, summary, source, extra) => Object.freeze({ group, name, summary, source, ...extra });
  const copy = {
    timer_precision: row('input', '应用本机最优计时器精度', '沿用扫描值或自定义目标，保留前后差异测试。',
      '外部计时器精度工具 · 实测对比', { parameter: '系统计时器请求精度；目标以实际扫描范围为准。' }),
    pointer_accel_off: row('input', '关闭指针加速', '关闭 Windows 指针加速，保持鼠标输入映射一致。',
      'PC 调优指南 · 注册表选项'),
    raw_mouse_throttle: row('input', '降低鼠标后台节流', '调整 RawMouseThrottleDuration 后台节流设置。',
      'Windows 调优工具 · 输入设置'),
    usb_selective_suspend: row('input', '关闭 USB 选择性暂停', '调整 USB 空闲省电行为；恢复时使用原始快照。',
      'PC 调优指南 · USB 电源'),
    audio_enhance_off: row('audio', '关闭音频增强', '关闭音频设备的增强处理，保留原始配置。',
      'PC 调优指南 · 音频'),
    game_dvr_capture_off: row('gaming', '关闭 GameDVR 录制捕获', '关闭后台录制捕获，保留 Game Bar 注册。',
      'Windows 优化发行版 · 游戏设置'),
    hags_detect: row('gaming', 'HAGS 状态检测', '仅检测硬件加速 GPU 调度，不在工具内修改。',
      'Microsoft · DirectX Developer Blog'),
    mpo_off: row('gaming', '关闭多平面覆盖（MPO）', '调整桌面合成覆盖设置，重启后确认。',
      'Windows 实用工具 · 显示设置'),
    win32_priority_high: row('system', 'Win32 前台进程优先级', '调整前台调度分配策略，重启后确认。',
      'Windows 优化发行版 · 调度设置'),
    disable_bg_apps: row('system', '关闭后台应用刷新', '限制系统后台应用刷新，不等同于结束进程。',
      'Windows 优化发行版 · 隐私与后台'),
    sysmain_off: row('system', '禁用 SysMain', '调整预加载服务；有机械硬盘时需单独评估。',
      'PC 调优指南 · 系统服务'),
    cpu_idle_disable: row('system', '禁用 CPU 空闲状态', '可能增加功耗或影响加速频率，不进入批量应用。',
      'PC 调优指南 · 电源设置'),
    core_parking_off: row('system', '禁用核心停泊', '调整最小活动核心比例，不进入批量应用。',
      'Microsoft · CPMINCORES'),
    visual_effects_perf: row('desktop', '视觉特效最佳性能', '减少桌面视觉特效；性能对比需要运行中的游戏。',
      'Windows 优化发行版 · 视觉效果'),
    presentation_mode: row('desktop', '演示模式控制', '调整 GameDVR_FSEBehavior 与覆盖相关设置。',
      'Windows 实用工具 · 全屏设置'),
    fth_off: row('desktop', '关闭容错堆（FTH）', '改变应用兼容性行为，不进入批量应用。',
      'Windows 优化发行版 · 兼容性'),
    memory_compression_off: row('desktop', '关闭内存压缩', '调整内存压缩机制，需要结合内存压力评估。',
      'Windows 调优工具 · 内存'),
    netbios_off: row('advanced', '关闭 NetBIOS over TCP/IP', '可能影响旧 NAS 与局域网发现；需重启确认。',
      'Microsoft · SetTcpipNetbios'),
    debunked_network_throttle: row('rejected', 'NetworkThrottlingIndex=0xFFFFFFFF',
      '项目目录拒绝：存在 NDIS DPC 延迟退步记录。', '游戏 PC 研究仓库 · 网络延迟测量'),
    debunked_system_responsiveness: row('rejected', 'SystemResponsiveness=0',
      '项目目录拒绝：不作为有效的游戏调度优化。', '游戏 PC 研究仓库 · MMCSS 调度'),
    debunked_tcp_ack: row('rejected', 'TcpAckFrequency / 关闭 Nagle',
      '项目目录拒绝：不将 TCP 参数泛化为游戏网络收益。', 'Microsoft · KB935458'),
    debunked_hpet_force: row('rejected', '强制启用平台时钟（HPET）',
      '项目目录拒绝：不提供 bcdedit 强制平台时钟写入。', 'Windows 计时器公开调查 · 平台时钟'),
    debunked_game_bar_off: row('rejected', '关闭 Game Bar',
      '项目目录拒绝：与关闭后台录制捕获是不同操作。', 'PC 调优指南 · Game Bar'),
  };

  window.optimizationAssets = Object.freeze({
    icons: Object.freeze(icons),
    categories: Object.freeze(categories.map((c) => Object.freeze(c))),
    copy: Object.freeze(copy),
  });

  // Every placeholder of the document gets its drawing; an unknown name stays empty.
  const hydrate = () => {
    for (const element of document.querySelectorAll('[data-opt-icon]')) {
      const name = element.getAttribute('data-opt-icon');
      element.innerHTML = Object.prototype.hasOwnProperty.call(icons, name) ? icons[name] : '';
      element.setAttribute('aria-hidden', 'true');
    }
  };
  hydrate();
})();
