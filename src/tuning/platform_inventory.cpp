#include "tuning/platform_inventory.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <utility>

#include "core/text.h"
#include "games/cpu_sets/cpu_set_reader.h"
#include "platform/guid.h"
#include "tuning/cpu_identity.h"
#include "tuning/registry_reading.h"

namespace kova::tuning {
namespace {

using enum TuningCapabilityState;
namespace reg = platform::reg;

constexpr const char* kWindowsVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kDeviceGuardKey = "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard";
constexpr const char* kHvciKey =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard\\Scenarios\\HypervisorEnforcedCodeIntegrity";
constexpr const char* kVbsRuntimeFailed = "读取 VBS 运行态失败: ";

constexpr const char* kXtuTail =
    "；未发现可验证的公共脚本控制、精确回读和恢复契约，不调用 UI "
    "或私有接口；倍率/电压保持只读，可由用户在 "
    "BIOS/XTU 手动应用";
constexpr const char* kNoXtu =
    "本机未检测到 Intel XTU 安装项；无法确认本机 BIOS 对 XTU "
    "的具体控制项，未验收自动控制接口；倍率/电压保持只读，"
    "可由用户在 BIOS/XTU 手动应用";

struct Collection {
  PlatformBaseline& baseline;
  void warn(const char* code, std::string message) {
    baseline.warnings.push_back({code, std::move(message)});
  }
};

void read_firmware(platform::Platform& platform, Collection& c) {
  auto inventory = read_smbios_inventory(platform.firmware);
  if (!inventory) {
    c.warn("smbios_unavailable", inventory.error().message);
    return;
  }
  c.baseline.memory.devices = std::move(inventory->memory_devices);
  c.baseline.memory.total_device_slots = inventory->memory_device_slots;
  inventory->memory_devices.clear();
  inventory->memory_device_slots = 0;
  c.baseline.firmware = std::move(*inventory);
}

void read_physical_memory(platform::Platform& platform, Collection& c) {
  auto status = platform.memory.global_memory_status();
  if (!status) {
    c.warn("physical_memory_unavailable",
           "读取物理内存失败: " + platform::win32_hresult_text(status.error()));
    return;
  }
  c.baseline.memory.windows_physical_mb = status->total_phys / (1024 * 1024);
}

void read_vendor_tools(platform::Platform& platform, Collection& c) {
  auto scan = scan_vendor_tuning_tools(platform.registry);
  if (!scan) {
    c.warn("installed_components_unavailable", scan.error().message);
    return;
  }
  c.baseline.vendor_components = std::move(scan->components);
  if (scan->unread) c.warn("installed_components_incomplete", std::move(*scan->unread));
}

void total_memory(PlatformMemory& memory) {
  memory.populated_devices = memory.devices.size();
  if (memory.devices.empty()) return;
  std::uint64_t sum = 0;
  for (const auto& d : memory.devices)
    sum = d.size_mb > std::numeric_limits<std::uint64_t>::max() - sum
              ? std::numeric_limits<std::uint64_t>::max()
              : sum + d.size_mb;
  memory.smbios_installed_mb = sum;
}

void read_windows_version(platform::Platform& platform, Collection& c) {
  auto& registry = platform.registry;
  auto key = registry.open_key(platform::RegistryRoot::LocalMachine, kWindowsVersionKey,
                               reg::kRead | reg::kWow64_64Key);
  if (!key) {
    c.warn("windows_version_unavailable",
           "读取 Windows 版本失败: " + platform::os_error_text(key.error()));
    return;
  }
  PlatformWindows& w = c.baseline.windows;
  w.product_name = read_registry_text_value(registry, *key, "ProductName");
  w.display_version = read_registry_text_value(registry, *key, "DisplayVersion");
  w.build_number = read_registry_text_value(registry, *key, "CurrentBuildNumber");
  if (auto ubr = read_registry_raw(registry, *key, "UBR"))
    w.update_build_revision = registry_value_dword(*ubr);
  (void)registry.close_key(*key);
}

void read_power_scheme(platform::Platform& platform, Collection& c) {
  auto active = platform::read_active_scheme_guid(platform.power);
  if (!active) {
    c.warn("power_scheme_unavailable",
           "PowerGetActiveScheme 失败: " + std::to_string(active.error().code));
    return;
  }
  c.baseline.windows.active_power_scheme_guid = platform::guid_text(*active);
}

void read_security_flags(platform::Platform& platform, Collection& c) {
  if (auto vbs = read_registry_flag(platform.registry, kDeviceGuardKey,
                                    "EnableVirtualizationBasedSecurity"))
    c.baseline.windows.vbs_configured = *vbs;
  else
    c.warn("vbs_configuration_unavailable", vbs.error().message);
  if (auto hvci = read_registry_flag(platform.registry, kHvciKey, "Enabled"))
    c.baseline.windows.hvci_configured = *hvci;
  else
    c.warn("hvci_configuration_unavailable", hvci.error().message);
}

// PowerShell by its full path under the system directory, never by a bare name the
// working folder could answer.
Result<bool> read_vbs_running(platform::Platform& platform) {
  platform::ChildRequest request;
  request.program =
      platform.system_programs.system_directory() + "\\WindowsPowerShell\\v1.0\\powershell.exe";
  request.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                  "Bypass",     "-Command",        kVbsStatusQuery};
  request.time_limit = std::chrono::seconds(kVbsQueryTimeLimitSeconds);
  request.tied_to_starter = true;
  auto outcome = platform.system_programs.run(request);
  if (!outcome) return fail(kVbsRuntimeFailed + platform::os_error_text(outcome.error()));
  if (outcome->killed_at_time_limit)
    return fail(kVbsRuntimeFailed +
                platform::os_error_text(platform::sys_error(platform::win32::kTimeout)));
  if (outcome->exit_code != 0)
    return fail("读取 VBS 运行态失败，PowerShell 退出码 " + std::to_string(outcome->exit_code));
  const std::string answer = text::sanitize_utf8(outcome->stdout_data);
  const std::string_view status = text::trim_unicode_space(answer);
  if (status == "0") return false;
  if (status == "1" || status == "2") return true;
  return fail("VBS 运行态返回未知值: " + std::string(status));
}

std::string xtu_reason(std::span<const VendorComponent> components) {
  const auto xtu = std::ranges::find(components, VendorToolKind::intel_xtu, &VendorComponent::kind);
  if (xtu == components.end()) return kNoXtu;
  return std::string("已检测到 Intel XTU ") +
         (xtu->version ? "版本 " + *xtu->version : std::string("版本未知")) + kXtuTail;
}

}  // namespace

void count_cpu_topology(const games::CpuSetTopology& topology, PlatformCpu& cpu) {
  std::set<std::pair<std::uint16_t, std::uint8_t>> cores;
  std::set<std::uint16_t> groups;
  for (const auto& s : topology.cpu_sets) {
    cores.insert({s.group, s.core_index});
    groups.insert(s.group);
  }
  cpu.logical_processors = topology.cpu_sets.size();
  cpu.physical_cores = cores.size();
  cpu.processor_groups = groups.size();
  cpu.efficiency_classes = topology.efficiency_classes;
}

std::vector<TuningCapability> build_platform_capabilities(
    CpuVendor vendor, std::span<const VendorComponent> components, const PlatformWindows& windows) {
  std::vector<TuningCapability> list = {
      {"hardware_identity", read_only, "使用 CPUID、Windows CPU Sets、SMBIOS 和只读注册表"},
      {"cpu_topology", read_only, "复用 GetSystemCpuSetInformation 稳定拓扑"},
      {"system_telemetry", read_only, "复用现有 PDH、GlobalMemoryStatusEx 和 WHEA 方向"},
      {"oem_memory_tuning", blocked, "未获得主板厂商正式第三方写入和训练失败恢复接口"},
      {"generic_register_access", no_go, "永久禁止通用 MSR/SMU/PCI 写入和通用内核驱动"},
  };
  switch (vendor) {
    case CpuVendor::amd: {
      const bool unsafe_sdk = std::ranges::any_of(components, [](const VendorComponent& c) {
        return c.kind == VendorToolKind::amd_monitoring_sdk &&
               c.version_state == VersionState::below_minimum;
      });
      list.push_back({"amd_monitoring_sdk", unsafe_sdk ? no_go : dev_only,
                      "公开 SDK 只读且当前许可仅允许内部评估；低于安全版本禁止连接"});
      list.push_back(
          {"amd_cpu_tuning", blocked, "未获得 AMD 第三方 Curve/PBO 写入 API 和商业授权"});
      list.push_back({"amd_memory_tuning", blocked, "未获得 AMD RAM 写入、重启和训练失败恢复契约"});
      break;
    }
    case CpuVendor::intel: {
      const auto on = [](const std::optional<bool>& flag) { return flag.value_or(false); };
      if (on(windows.vbs_configured) || on(windows.vbs_running) || on(windows.hvci_configured))
        list.push_back(
            {"intel_xtu_tuning", no_go, "检测到正在运行或已配置的 VBS/HVCI；不关闭系统安全功能"});
      else
        list.push_back({"intel_xtu_tuning", blocked, xtu_reason(components)});
      list.push_back(
          {"intel_memory_tuning", blocked, "未获得 Intel 内存写入、重启和训练失败恢复契约"});
      break;
    }
    case CpuVendor::other:
      list.push_back({"vendor_cpu_tuning", unsupported, "当前只规划 AMD 与 Intel 桌面平台"});
      break;
  }
  return list;
}

Result<PlatformBaseline> collect_platform_baseline(platform::Platform& platform) {
  auto topology = games::read_cpu_set_topology(platform.cpu_sets);
  if (!topology) return std::unexpected(std::move(topology.error()));
  PlatformBaseline baseline;
  Collection c{baseline};
  const CpuIdentity identity = read_cpu_identity(platform.processor_identity);
  baseline.cpu.vendor = identity.vendor;
  baseline.cpu.vendor_id = identity.vendor_id;
  baseline.cpu.brand = identity.brand;
  baseline.cpu.family = identity.signature.family;
  baseline.cpu.model = identity.signature.model;
  baseline.cpu.stepping = identity.signature.stepping;
  count_cpu_topology(*topology, baseline.cpu);
  baseline.cpu_topology = std::move(*topology);
  read_firmware(platform, c);
  read_physical_memory(platform, c);
  read_vendor_tools(platform, c);
  total_memory(baseline.memory);
  read_windows_version(platform, c);
  read_power_scheme(platform, c);
  read_security_flags(platform, c);
  if (auto running = read_vbs_running(platform))
    baseline.windows.vbs_running = *running;
  else
    c.warn("vbs_runtime_unavailable", running.error().message);
  baseline.capabilities = build_platform_capabilities(baseline.cpu.vendor,
                                                      baseline.vendor_components, baseline.windows);
  baseline.generated_at_unix = platform.clock.unix_ms_or_zero() / 1000;
  return baseline;
}

}  // namespace kova::tuning
