// Sorts a kernel driver module name from latency diagnostics into the device chain it
// belongs to, with a one-line role and one piece of advice for the user.
(() => {
  'use strict';

  const chains = [
    {
      id: 'graphics',
      label: '图形显示链路',
      patterns: ['nvlddmkm', 'amdkmdag', 'amdkmdap', 'atikmdag', 'igdkmd', 'dxgkrnl', 'dxgmms'],
      summary: 'Windows 图形内核、显卡厂商驱动与显示调度链路',
      advice: '一次只处理一个图形方向变量：优先关闭一个覆盖层并复测；若持续重复，再对显卡驱动做更新或回退。不要同时改 HAGS、MPO 和多个驱动设置。',
    },
    {
      id: 'storage',
      label: '存储与资源加载链路',
      patterns: ['storport', 'stornvme', 'iastor', 'vmd', 'nvme', 'amdsata', 'amd_sata'],
      summary: 'Windows 存储端口、NVMe/RAID 控制器与底层存储驱动链路',
      advice: '一次只处理一个存储方向变量：暂停明确的下载、扫描或磁盘任务后复测；若持续重复，再检查游戏盘固件和存储控制器驱动。不要批量关闭系统服务。',
    },
    {
      id: 'network',
      label: '网络驱动链路',
      patterns: ['tcpip', 'ndis', 'netio', 'fwpkclnt', 'netwtw', 'e2fexpress', 'e2fnexpress', 'rt640x64', 'killer'],
      summary: 'Windows 网络协议栈、NDIS 与网卡厂商驱动链路',
      advice: '一次只处理一个网络方向变量：分别用有线或 Wi-Fi 在同一场景复测；若持续重复，再更新或回退当前网卡驱动。不要同时改电源和中断设置。',
    },
    {
      id: 'audio',
      label: '音频驱动链路',
      patterns: ['hdaudbus', 'portcls', 'nvhda', 'rtkvhd', 'nahimic', 'audiodg'],
      summary: 'Windows 音频总线、音频端口与厂商音效驱动链路',
      advice: '一次只处理一个音频方向变量：先关闭一个音效增强或音频覆盖层并复测；若持续重复，再检查声卡或显卡音频驱动。',
    },
    {
      id: 'usb-input',
      label: 'USB 与输入设备链路',
      patterns: ['usbxhci', 'usbccgp', 'hidusb', 'hidclass', 'mouclass', 'kbdclass', 'bthusb'],
      summary: 'USB 控制器、HID、键鼠与蓝牙输入驱动链路',
      advice: '一次只处理一个输入方向变量：断开一个非必要 USB/蓝牙设备后复测；若持续重复，再检查对应控制器和设备驱动。',
    },
    {
      id: 'system-framework',
      label: '系统内核与驱动框架链路',
      patterns: ['ntoskrnl', 'wdf01000'],
      summary: 'Windows 内核或驱动框架代理执行，通常还需要向实际设备驱动下钻',
      advice: '暂不直接修改系统内核组件。保持同一游戏场景重复采样，优先查看同一窗口中同时出现的图形、网络、存储、音频或 USB 厂商驱动。',
    },
  ];

  // The first rule whose any part the name contains gives the role.
  const roles = [
    [['dxgkrnl', 'dxgmms'], 'Windows 图形内核组件'],
    [['nvlddmkm', 'amdkmd', 'atikmdag', 'igdkmd'], '显卡厂商内核驱动'],
    [['storport'], 'Windows 存储端口组件'],
    [['stornvme', 'iastor', 'vmd', 'nvme', 'amdsata', 'amd_sata'], '存储控制器或 NVMe 驱动'],
    [['tcpip', 'ndis', 'netio', 'fwpkclnt'], 'Windows 网络协议或驱动框架'],
    [['ntoskrnl', 'wdf01000'], 'Windows 内核或驱动框架'],
  ];

  const contains = (name, parts) => parts.some((part) => name.includes(part));

  // The file name of a driver path, lower case: "C:\\Windows\\...\\NVLDDMKM.sys" -> "nvlddmkm.sys".
  const normalize = (value) => {
    const text = value === undefined || value === null ? '' : String(value);
    const path = text.trim().replace(/\//g, '\\').toLowerCase();
    return path.slice(path.lastIndexOf('\\') + 1);
  };

  const roleOf = (name) => {
    for (const [parts, role] of roles) if (contains(name, parts)) return role;
    return '驱动模块';
  };

  const classify = (driver) => {
    const text = driver === undefined || driver === null ? '' : String(driver);
    const normalized = normalize(text);
    const role = roleOf(normalized);
    const chain = chains.find((row) => contains(normalized, row.patterns));
    if (chain) {
      return { ...chain, patterns: [...chain.patterns], driver: text, normalized, role, known: true };
    }
    return {
      id: normalized ? 'driver:' + normalized : 'unknown',
      label: normalized || '未识别驱动',
      driver: text,
      normalized,
      role,
      summary: '尚未归入已知设备链路的驱动模块',
      advice: '只完成一个与该驱动或设备有关的可恢复动作并复测；工具不会自动禁用设备、更新驱动或改写中断。',
      known: false,
    };
  };

  window.BrumelDriverGroups = Object.freeze({ classify, normalize });
})();
