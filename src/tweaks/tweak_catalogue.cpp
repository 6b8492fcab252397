/*
 * Builds the tweak page's rows from two sources: a fixed table written here, then seven service
 * ids whose definitions are looked up in the shared definition table. Rows of the fixed table
 * carry their own texts and flags, so they may differ from the definition under the same id:
 * `timer_precision` has another name and summary there. An edit to one table therefore does not
 * reach the other, except for the service rows. The two retired network tweaks have definitions
 * but no row here. The result holds 23 fixed rows followed by 7 service rows, 30 in all.
 */
#include "tweaks/tweak_catalogue.h"

#include "tweaks/tweak_definitions.h"

namespace kova::tweaks {
namespace {

// Short names keep each row of the table on two lines. The rows are filled by position, so the
// evidence alias has to stand fifth and the risk alias sixth. Both are scoped enums, and swapping
// the two does not compile.
constexpr auto M = EvidenceLevel::Measured;
constexpr auto T = EvidenceLevel::Theorized;
constexpr auto D = EvidenceLevel::Debunked;
// Risk and the later "requires reboot" flag are separate columns, and neither is derived from the
// other. `mpo_off` sets both, while `debunked_hpet_force` is `Low` with the flag true. A change to
// one has to be weighed against the other by hand.
constexpr auto Low = TweakRisk::Low;
constexpr auto Reboot = TweakRisk::NeedsReboot;

// id, name, summary, reference, evidence, risk, category, requires reboot,
// anti-cheat safe, one-click, read-only.
constexpr TweakDefinition kFixedEntries[] = {
    {"timer_precision", "应用本机最优计时器精度", "将系统计时器设为扫描确定的最优值,Sleep 偏差可改善 40 倍",
     "https://learn.microsoft.com/windows/win32/api/timeapi/nf-timeapi-timebeginperiod", M, Low, 0, false, true, true, false},
    {"pointer_accel_off", "关闭指针加速", "鼠标移动 1:1 映射,消除加速感",
     "https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-systemparametersinfow", M, Low, 0, false, true, true, false},
    {"raw_mouse_throttle", "降低鼠标后台节流", "Win11 22H2+ 后台窗口默认节流到 125Hz,此项修复",
     "https://learn.microsoft.com/windows/win32/inputdev/raw-input", M, Low, 2, false, true, true, false},
    {"audio_enhance_off", "关闭音频增强", "音频处理链路额外开销,Orlavin 有实测图",
     "https://learn.microsoft.com/windows-hardware/drivers/audio/audio-signal-processing-modes", M, Low, 0, false, true, true, false},
    {"usb_selective_suspend", "关闭 USB 选择性暂停", "防止 USB 设备进入低功耗导致中断延迟",
     "https://learn.microsoft.com/windows-hardware/drivers/usbcon/usb-selective-suspend", M, Low, 0, false, true, true, false},
    {"game_dvr_capture_off", "关闭 GameDVR 录制捕获", "禁用后台游戏录制/截图,保留 Game Bar 注册功能",
     "https://support.microsoft.com/windows/xbox-game-bar", T, Low, 0, false, true, false, false},
    {"disable_bg_apps", "关闭后台应用刷新", "禁用 Windows 后台应用自动刷新,减少空闲唤醒",
     "https://support.microsoft.com/windows/windows-background-apps-and-your-privacy", T, Low, 0, false, true, false, false},
    {"fth_off", "关闭容错堆 (FTH)", "禁用堆分配钩子,消除 FTH 对游戏进程的性能损耗",
     "https://learn.microsoft.com/windows/win32/win7appqual/fault-tolerant-heap", T, Low, 0, false, true, false, false},
    {"mpo_off", "关闭多平面覆盖 (MPO)", "禁用 MPO,消除 DWM 多层合成引起的显示卡顿(需重启)",
     "https://learn.microsoft.com/windows-hardware/drivers/display/multiplane-overlay-support", T, Reboot, 0, true, true, false, false},
    {"visual_effects_perf", "视觉特效最佳性能", "关闭动画/透明/阴影,减少 DWM 渲染开销",
     "https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-systemparametersinfow", T, Low, 0, false, true, false, false},
    {"win32_priority_high", "Win32 前台进程优先级", "短时间片+高优先级提升,游戏进程获得更多 CPU 时间(需重启)",
     "https://learn.microsoft.com/windows/win32/procthread/scheduling-priorities", T, Reboot, 0, true, true, false, false},
    {"sysmain_off", "禁用 SysMain", "无 HDD 时禁用 Superfetch/预取",
     "https://learn.microsoft.com/windows-server/administration/performance-tuning/", T, Low, 0, false, true, false, false},
    {"cpu_idle_disable", "禁用 CPU 空闲状态", "⚠️ 开 PBO/Turbo/HT 时通常反而变差,慎用",
     "https://learn.microsoft.com/windows-hardware/customize/power-settings/options-for-perf-state-engine", T, Low, 0, false, true, false, false},
    {"core_parking_off", "禁用核心停泊", "100% 最小核数 = 禁用停泊算法",
     "https://learn.microsoft.com/windows-server/administration/performance-tuning/hardware/power/power-performance-tuning", T, Low, 0, false, true, false, false},
    {"presentation_mode", "演示模式控制", "GameDVR_FSEBehavior + OverlayTestMode",
     "https://learn.microsoft.com/windows/win32/direct3darticles/dxgi-best-practices", T, Low, 0, false, true, false, false},
    {"memory_compression_off", "关闭内存压缩", "实验性关闭内存压缩，可能增加页面文件 I/O",
     "https://learn.microsoft.com/powershell/module/mmagent/disable-mmagent", T, Low, 0, false, true, false, false},
    {"netbios_off", "关闭 NetBIOS over TCP/IP", "逐活动网卡关闭旧式名称解析,可能影响老旧 NAS/局域网设备",
     "https://learn.microsoft.com/windows/win32/cimwin32prov/setnetbios-method-in-class-win32-networkadapterconfiguration", T, Reboot, 0, true, true, false, false},
    {"hags_detect", "HAGS 状态检测", "只读检测；请在 Windows 图形设置中手动修改",
     "https://devblogs.microsoft.com/directx/hardware-accelerated-gpu-scheduling/", T, Reboot, 0, true, true, false, true},
    {"debunked_network_throttle", "❌ NetworkThrottlingIndex=0xFFFFFFFF", "实测反向:禁用后 NDIS.sys DPC 延迟升高",
     "https://learn.microsoft.com/windows/win32/procthread/multimedia-class-scheduler-service", D, Low, 0, false, true, false, false},
    {"debunked_system_responsiveness", "❌ SystemResponsiveness=0", "游戏基本不注册MMCSS,设0直接关掉MMCSS影响音频",
     "https://learn.microsoft.com/windows/win32/procthread/multimedia-class-scheduler-service", D, Low, 0, false, true, false, false},
    {"debunked_tcp_ack", "❌ TcpAckFrequency / 关 Nagle", "只作用于TCP,竞技游戏走UDP,机制上完全无效",
     "https://learn.microsoft.com/troubleshoot/windows-server/networking/registry-entry-control-tcp-acknowledgment-behavior", D, Low, 0, false, true, false, false},
    {"debunked_hpet_force", "❌ bcdedit /set useplatformclock true", "实测严重回归,且Windows默认本来就是default",
     "https://learn.microsoft.com/windows-hardware/drivers/devtest/bcdedit--set", D, Low, 0, true, true, false, false},
    {"debunked_game_bar_off", "❌ 关闭 Game Bar", "反效果:Game Bar 是游戏注册 GameConfigStore 的前提",
     "https://support.microsoft.com/windows/xbox-game-bar", D, Low, 0, false, true, false, false},
};

// The service tweaks are listed with their own definitions, so the page always shows
// what the service tweak says of itself.
constexpr std::string_view kServiceEntries[] = {"windows_search_off", "offline_maps_off", "print_spooler_off",
                                                "xbox_accessory_off", "xbox_auth_off",    "xbox_network_off",
                                                "xbox_save_off"};

}  // namespace

// Makes a fresh vector on every call, so a caller may reorder or edit its copy without touching
// the tables. The texts inside are string views onto literals, which last as long as the process.
// Nothing removes duplicates: an id put into both arrays would be listed twice.
std::vector<TweakCatalogEntry> build_tweak_catalogue() {
  std::vector<TweakCatalogEntry> out;
  // `implemented` follows from the evidence level alone, not from a lookup in the registry.
  // `debunked_tcp_ack` is `Debunked` and gets false; `hags_detect` is `Theorized` and gets true
  // although it is read-only. A new row with any other level thus claims that a tweak with its id
  // exists.
  for (const auto& d : kFixedEntries) out.push_back({d, d.evidence_level != EvidenceLevel::Debunked});
  // The pointer is dereferenced without a check, so every id in `kServiceEntries` must also stand
  // in the definition table; all seven do. Renaming or removing a service definition means
  // changing this list in the same step.
  for (auto id : kServiceEntries) out.push_back({*find_tweak_definition(id), true});
  return out;
}

}  // namespace kova::tweaks
