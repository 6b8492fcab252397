/*
 * Holds the static definition of each tweak in one compile-time table and gives it out in two
 * ways: whole, in registry order, or one row by id. The table is never written, so readers need no
 * lock and may keep what they get for the life of the process. The ids are keys that other code
 * spells out again, among them the service list of the catalogue, the compared tweak and the
 * retired network tweaks. A renamed id therefore has to be changed in those places too, or the
 * lookups there stop matching.
 */
#include "tweaks/tweak_definitions.h"

namespace kova::tweaks {
namespace {

// id, name, summary, reference, evidence, risk, category, requires reboot,
// anti-cheat safe, one-click, read-only; in registry order.
constexpr TweakDefinition kDefinitions[] = {
    {"timer_precision", "应用计时器精度",
     "按本机扫描值或自定义合法参数申请计时器精度；Runtime 启动后自动重应用",
     "https://learn.microsoft.com/windows/win32/api/timeapi/nf-timeapi-timebeginperiod", EvidenceLevel::Measured, TweakRisk::Low, 0, false, true, true, false},
    {"pointer_accel_off", "关闭指针加速",
     "鼠标移动 1:1 映射,消除加速感",
     "https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-systemparametersinfow", EvidenceLevel::Measured, TweakRisk::Low, 0, false, true, true, false},
    {"raw_mouse_throttle", "降低鼠标后台节流",
     "Win11 22H2+ 后台窗口默认节流到 125Hz,此项修复",
     "https://learn.microsoft.com/windows/win32/inputdev/raw-input", EvidenceLevel::Measured, TweakRisk::Low, 2, false, true, true, false},
    {"audio_enhance_off", "关闭音频多媒体资源预留",
     "将 MMCSS SystemResponsiveness 设为10(最低合法值),减少系统资源预留",
     "https://learn.microsoft.com/windows/win32/procthread/multimedia-class-scheduler-service", EvidenceLevel::Theorized, TweakRisk::Low, 0, false, true, true, false},
    {"usb_selective_suspend", "关闭 USB 选择性暂停",
     "防止 USB 设备进入低功耗导致中断延迟",
     "https://learn.microsoft.com/windows-hardware/drivers/usbcon/usb-selective-suspend", EvidenceLevel::Measured, TweakRisk::Low, 0, false, true, true, false},
    {"nic_interrupt_moderation_medium", "网卡中断节流 → Medium",
     "仅对驱动明确支持 Medium 的物理网卡应用",
     "https://learn.microsoft.com/windows-hardware/drivers/network/interrupt-moderation", EvidenceLevel::Measured, TweakRisk::Low, 0, false, true, true, false},
    {"rss_queue_count", "NIC RSS 队列 → 1-2",
     "逐物理网卡限制 RSS 队列；避免切换时断网，重启后生效",
     "https://learn.microsoft.com/windows-hardware/drivers/network/introduction-to-receive-side-scaling", EvidenceLevel::Measured, TweakRisk::NeedsReboot, 0, true, true, true, false},
    {"game_dvr_capture_off", "关闭 GameDVR 录制捕获",
     "禁用后台游戏录制/截图,保留 Game Bar 注册功能",
     "https://support.microsoft.com/windows/xbox-game-bar", EvidenceLevel::Theorized, TweakRisk::Low, 0, false, true, false, false},
    {"disable_bg_apps", "关闭后台应用刷新",
     "禁用 Windows 后台应用自动刷新,减少空闲唤醒",
     "https://support.microsoft.com/windows/windows-background-apps-and-your-privacy", EvidenceLevel::Theorized, TweakRisk::Low, 0, false, true, false, false},
    {"fth_off", "关闭容错堆 (FTH)",
     "禁用堆分配钩子,消除 FTH 对游戏进程的性能损耗",
     "https://learn.microsoft.com/windows/win32/win7appqual/fault-tolerant-heap", EvidenceLevel::Theorized, TweakRisk::Low, 0, false, true, false, false},
    {"mpo_off", "关闭多平面覆盖 (MPO)",
     "禁用 MPO,消除 DWM 多层合成引起的显示卡顿(需重启)",
     "https://learn.microsoft.com/windows-hardware/drivers/display/multiplane-overlay-support", EvidenceLevel::Theorized, TweakRisk::NeedsReboot, 0, true, true, false, false},
    {"visual_effects_perf", "视觉特效最佳性能",
     "关闭动画/透明/阴影,减少 DWM 渲染开销",
     "https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-systemparametersinfow", EvidenceLevel::Theorized, TweakRisk::Low, 0, false, true, false, false},
    {"win32_priority_high", "Win32 前台进程优先级",
     "短时间片+高优先级提升,游戏进程获得更多 CPU 时间(需重启)",
     "https://learn.microsoft.com/windows/win32/procthread/scheduling-priorities", EvidenceLevel::Theorized, TweakRisk::NeedsReboot, 0, true, true, false, false},
    {"sysmain_off", "禁用 SysMain",
     "调整预加载服务；需单独评估，不承诺性能收益",
     "https://learn.microsoft.com/windows-server/administration/performance-tuning/", EvidenceLevel::Theorized, TweakRisk::Low, 0, false, true, false, false},
    {"core_parking_off", "禁用核心停泊",
     "100% 最小核数 = 禁用停泊算法",
     "https://learn.microsoft.com/windows-server/administration/performance-tuning/hardware/power/power-performance-tuning", EvidenceLevel::Theorized, TweakRisk::Low, 0, false, true, false, false},
    {"cpu_idle_disable", "禁用 CPU 空闲状态",
     "⚠️ 开 PBO/Turbo/HT 时通常反而变差,慎用",
     "https://learn.microsoft.com/windows-hardware/customize/power-settings/options-for-perf-state-engine", EvidenceLevel::Theorized, TweakRisk::Low, 0, false, true, false, false},
    {"memory_compression_off", "关闭内存压缩",
     "实验性关闭内存压缩，可能增加页面文件 I/O",
     "https://learn.microsoft.com/powershell/module/mmagent/disable-mmagent", EvidenceLevel::Theorized, TweakRisk::Low, 0, false, true, false, false},
    {"presentation_mode", "演示模式控制",
     "GameDVR_FSEBehavior + OverlayTestMode",
     "https://learn.microsoft.com/windows/win32/direct3darticles/dxgi-best-practices", EvidenceLevel::Theorized, TweakRisk::Low, 0, false, true, false, false},
    {"hags_detect", "HAGS 状态检测",
     "只读检测；请在 Windows 图形设置中手动修改",
     "https://devblogs.microsoft.com/directx/hardware-accelerated-gpu-scheduling/", EvidenceLevel::Theorized, TweakRisk::NeedsReboot, 0, true, true, false, true},
    {"netbios_off", "关闭 NetBIOS over TCP/IP",
     "逐活动网卡关闭旧式名称解析；可能影响老旧 NAS/局域网设备",
     "https://learn.microsoft.com/windows/win32/cimwin32prov/setnetbios-method-in-class-win32-networkadapterconfiguration", EvidenceLevel::Theorized, TweakRisk::NeedsReboot, 0, true, true, false, false},
    {"windows_search_off", "禁用 Windows Search",
     "停止内容索引；搜索与邮件检索可能变慢或不完整",
     "https://learn.microsoft.com/windows-server/security/windows-services/security-guidelines-for-disabling-system-services-in-windows-server", EvidenceLevel::Theorized, TweakRisk::Low, 0, false, true, false, false},
    {"offline_maps_off", "禁用离线地图服务",
     "不使用离线地图时可选；依赖下载地图的应用受影响",
     "https://learn.microsoft.com/windows-server/security/windows-services/security-guidelines-for-disabling-system-services-in-windows-server", EvidenceLevel::Theorized, TweakRisk::Low, 0, false, true, false, false},
    {"print_spooler_off", "禁用打印后台处理",
     "停止打印服务；实体与虚拟打印机均可能受影响",
     "https://learn.microsoft.com/windows-server/security/windows-services/security-guidelines-for-disabling-system-services-in-windows-server", EvidenceLevel::Theorized, TweakRisk::Low, 0, false, true, false, false},
    {"xbox_accessory_off", "禁用 Xbox 配件管理",
     "不用 Xbox 配件时可选；配件管理功能受影响",
     "https://learn.microsoft.com/windows-server/security/windows-services/security-guidelines-for-disabling-system-services-in-windows-server", EvidenceLevel::Theorized, TweakRisk::Low, 0, false, true, false, false},
    {"xbox_auth_off", "禁用 Xbox Live 身份验证",
     "停用 Xbox Live 身份验证；依赖它的游戏可能无法登录",
     "https://learn.microsoft.com/windows-server/security/windows-services/security-guidelines-for-disabling-system-services-in-windows-server", EvidenceLevel::Theorized, TweakRisk::Low, 0, false, true, false, false},
    {"xbox_network_off", "禁用 Xbox Live 网络服务",
     "停用 Xbox Live 网络接口；依赖它的联机功能受影响",
     "https://learn.microsoft.com/windows-server/security/windows-services/security-guidelines-for-disabling-system-services-in-windows-server", EvidenceLevel::Theorized, TweakRisk::Low, 0, false, true, false, false},
    {"xbox_save_off", "禁用 Xbox Live 游戏保存",
     "停止 Xbox Live 存档同步；存在云端进度不同步风险",
     "https://learn.microsoft.com/windows-server/security/windows-services/security-guidelines-for-disabling-system-services-in-windows-server", EvidenceLevel::Theorized, TweakRisk::Low, 0, false, true, false, false},
};

}  // namespace

// A view of the table itself, not a copy: the 27 rows have static storage, so the span stays valid
// after the call and its elements are const. The length comes from the array, so a new row is
// included without any count to update. The retired `nic_interrupt_moderation_medium` and
// `rss_queue_count` are among the rows, and a caller that wants only tweaks that can still be
// applied has to filter them with `is_retired_network_tweak`. The debunked entries of the
// catalogue are not here.
std::span<const TweakDefinition> all_tweak_definitions() { return kDefinitions; }

// Returns a pointer into the table, which the caller neither frees nor outlives, or null when no
// row has the id. The match is exact and case-sensitive: `xbox_auth` does not find
// `xbox_auth_off`, and an empty id finds nothing. An id shown on the page is not proof of a row
// here: `debunked_tcp_ack` exists only in the catalogue, so looking it up gives null.
const TweakDefinition* find_tweak_definition(std::string_view id) {
  // The loop variable must stay a reference, because its address is what gets returned; with a
  // plain `auto` the pointer would refer to a local copy that is gone after the return. The scan
  // stops at the first match, so `rss_queue_count` is found at the seventh row. Ids have to be
  // unique, since a second row with the same id could never be reached.
  for (const auto& d : kDefinitions)
    if (d.id == id) return &d;
  // Null is the only sign of an unknown id; no message is made here. A caller passing an id that
  // came from outside has to test for it before reading any field.
  return nullptr;
}

}  // namespace kova::tweaks
