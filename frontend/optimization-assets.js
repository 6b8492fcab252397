// The presentation table of the optimize page: its icons, the eight categories in
// display order, and the page's own wording for the catalogue entries it knows.
(() => {
  'use strict';

  // The page's icons come from the frame's icon set (dynamic-icons.js runs first).
  const iconNames = window.pageIconNames;
  const frameIcons = window.dynamicIcons || {};
  const icons = {};
  for (const name of iconNames) if (frameIcons[name]) icons[name] = frameIcons[name];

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
