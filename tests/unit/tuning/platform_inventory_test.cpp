// The platform inventory on simulated machines: the default PC's whole report byte for
// byte, then one table of machine variants (another vendor, security on, tools in
// other views, each failing step) with the fields and warnings each one changes.
#include "tuning/platform_inventory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "games/cpu_sets/cpu_set_reader.h"
#include "json/json.h"
#include "tuning/platform_baseline_report.h"
#include "unit/platform/profile_machine_test.h"

namespace kova::tuning {
namespace {

using platform::RegistryRoot;
using platform::sim::MachineArea;
using platform::sim::MachineState;
namespace reg = platform::reg;

constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kUninstall32 =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kUserUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kDeviceGuard = "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard";

class PlatformInventoryTest : public testing::ProfileMachineTest {
 protected:
  // One uninstall registration (name, version; no version when empty).
  void install(RegistryRoot root, const std::string& view_key, const std::string& subkey,
               const std::string& name, const std::string& version) {
    const std::string path = view_key + "\\" + subkey;
    host().registry().outside_set_value(root, path, "DisplayName", platform::reg_sz(name));
    if (!version.empty())
      host().registry().outside_set_value(root, path, "DisplayVersion", platform::reg_sz(version));
  }
  void set_device_guard(json::Value status, bool hang = false) {
    machine().mutate(MachineArea::boot, [&](MachineState& s) { s.device_guard = {status, hang}; });
  }
  PlatformBaseline collect() {
    auto inventory = collect_platform_baseline(platform());
    EXPECT_TRUE(inventory) << inventory.error().message;
    return inventory.value_or(PlatformBaseline{});
  }
};

std::string warnings_of(const PlatformBaseline& b) {
  std::string out;
  for (const auto& w : b.warnings) out += w.code + ": " + w.message + "\n";
  return out;
}

const TuningCapability* capability(const PlatformBaseline& b, const std::string& id) {
  for (const auto& c : b.capabilities)
    if (c.id == id) return &c;
  return nullptr;
}

std::string components_of(const PlatformBaseline& b) {
  std::string out;
  for (const auto& c : b.vendor_components)
    out += json::write_compact(serialize_vendor_component(c)) + "\n";
  return out;
}

TEST_F(PlatformInventoryTest, TheDefaultPcsReportByteForByte) {
  use_profile("");
  const PlatformBaseline inventory = collect();
  testing::expect_golden("../../tuning/platform_baseline.golden.json",
                         json::write_pretty(serialize_platform_baseline(inventory)));
  EXPECT_EQ(warnings_of(inventory), "");
  EXPECT_EQ(inventory.capabilities.size(), 7u);
  // The query ran as PowerShell by its full path, once, with its ten-second limit.
  const auto runs = host().system_programs().runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].program, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(runs[0].time_limit, std::chrono::milliseconds(10000));
}

TEST_F(PlatformInventoryTest, MachineVariants) {
  struct Case {
    const char* what;
    const char* profile;
    std::function<void()> change;
    std::size_t capabilities;
    std::string warnings;
    std::function<void(const PlatformBaseline&)> check;
  };
  const std::string vbs_failed = "vbs_runtime_unavailable: ";
  const Case cases[] = {
      {"AMD desktop",
       "amd-desktop.json",
       {},
       8,
       "smbios_unavailable: GetSystemFirmwareTable 未返回有效 SMBIOS 大小\n"
       "power_scheme_unavailable: PowerGetActiveScheme 失败: 2\n",
       [](const PlatformBaseline& b) {
         EXPECT_EQ(b.cpu.vendor, CpuVendor::amd);
         EXPECT_EQ(b.cpu.brand, "AMD Ryzen 7 5800X3D 8-Core Processor");
         EXPECT_EQ(std::tie(b.cpu.family, b.cpu.model, b.cpu.stepping),
                   std::make_tuple(25u, 33u, 2u));
         EXPECT_EQ(
             components_of(b),
             R"({"kind":"amd_ryzen_master","display_name":"AMD Ryzen Master","version":"2.13.0.29",)"
             R"("publisher":"Advanced Micro Devices, Inc.","version_state":"below_minimum",)"
             R"("minimum_safe_version":"3.1.1.5502","signature_checked":false})"
             "\n");
         EXPECT_EQ(capability(b, "amd_monitoring_sdk")->state, TuningCapabilityState::dev_only);
         // No DeviceGuard key at all: both flags false, no warning.
         EXPECT_EQ(b.windows.vbs_configured, false);
         EXPECT_EQ(b.windows.hvci_configured, false);
         EXPECT_EQ(b.windows.product_name, "Windows 10 Home");
         EXPECT_EQ(b.windows.update_build_revision, 5011u);
       }},
      {"AMD desktop with the SDK below its minimum", "amd-desktop.json",
       [this] {
         install(RegistryRoot::LocalMachine, kUninstall, "SDK", "AMD Ryzen Master Monitoring SDK",
                 "3.1.0.9999");
       },
       8,
       "smbios_unavailable: GetSystemFirmwareTable 未返回有效 SMBIOS 大小\n"
       "power_scheme_unavailable: PowerGetActiveScheme 失败: 2\n",
       [](const PlatformBaseline& b) {
         EXPECT_EQ(capability(b, "amd_monitoring_sdk")->state, TuningCapabilityState::no_go);
       }},
      {"another vendor", "",
       [this] {
         machine().mutate(MachineArea::processors, [](MachineState& s) {
           s.processor_identifier = "AMD64 Family 24 Model 0 Stepping 1, HygonGenuine";
         });
       },
       6, "",
       [](const PlatformBaseline& b) {
         EXPECT_EQ(b.cpu.vendor, CpuVendor::other);
         EXPECT_EQ(b.cpu.vendor_id, "HygonGenuine");
         EXPECT_EQ(b.capabilities.back().id, "vendor_cpu_tuning");
       }},
      {"hybrid laptop with HVCI on",
       "hybrid-laptop.json",
       {},
       7,
       "smbios_unavailable: GetSystemFirmwareTable 未返回有效 SMBIOS 大小\n"
       "installed_components_unavailable: 无法读取 Windows 已安装程序列表\n"
       "windows_version_unavailable: 读取 Windows 版本失败: 系统找不到指定的文件。 (os error 2)\n"
       "power_scheme_unavailable: PowerGetActiveScheme 失败: 2\n",
       [](const PlatformBaseline& b) {
         EXPECT_EQ(b.windows.hvci_configured, true);
         EXPECT_EQ(b.windows.vbs_running, true);
         EXPECT_EQ(capability(b, "intel_xtu_tuning")->state, TuningCapabilityState::no_go);
         EXPECT_EQ(b.cpu.efficiency_classes, (std::vector<std::uint8_t>{0, 1}));
         EXPECT_FALSE(b.windows.product_name);
       }},
      {"XTU under the current user", "",
       [this] {
         install(RegistryRoot::CurrentUser, kUserUninstall, "XTU",
                 "Intel\xC2\xAE Extreme Tuning Utility", "7.14.0.15");
       },
       7, "",
       [](const PlatformBaseline& b) {
         EXPECT_TRUE(capability(b, "intel_xtu_tuning")
                         ->reason.starts_with("已检测到 Intel XTU 版本 7.14.0.15；"));
       }},
      {"two XTU entries", "",
       [this] {
         install(RegistryRoot::LocalMachine, kUninstall, "XTU8", "Intel XTU", "8.0");
         install(RegistryRoot::LocalMachine, kUninstall32, "XTU7", "Intel Extreme Tuning Utility",
                 "7.1");
       },
       7, "",
       [](const PlatformBaseline& b) {
         EXPECT_TRUE(capability(b, "intel_xtu_tuning")
                         ->reason.starts_with("已检测到 Intel XTU 版本 7.1；"));
       }},
      {"the same tool in two views", "",
       [this] {
         install(RegistryRoot::LocalMachine, kUninstall, "MSI", "MSI Center", "2.0.1");
         install(RegistryRoot::LocalMachine, kUninstall32, "MSI", "MSI Center", "2.0.1");
         install(RegistryRoot::CurrentUser, kUserUninstall, "MSI", "MSI Center", "2.0.2");
       },
       7, "",
       [](const PlatformBaseline& b) {
         std::vector<std::string> msi;
         for (const auto& c : b.vendor_components)
           if (c.kind == VendorToolKind::msi_center) msi.push_back(*c.version);
         EXPECT_EQ(msi, (std::vector<std::string>{"2.0.1", "2.0.2"}));
       }},
      {"no SMBIOS", "",
       [this] {
         machine().mutate(MachineArea::firmware, [](MachineState& s) { s.firmware.reset(); });
       },
       7, "smbios_unavailable: GetSystemFirmwareTable 未返回有效 SMBIOS 大小\n",
       [](const PlatformBaseline& b) {
         EXPECT_EQ(json::write_compact(
                       serialize_platform_baseline(b).find("firmware")->as_object()->at(3).value),
                   "null");
         EXPECT_EQ(b.memory.total_device_slots, 0u);
         EXPECT_EQ(b.memory.populated_devices, 0u);
         EXPECT_FALSE(b.memory.smbios_installed_mb);
         EXPECT_EQ(b.memory.windows_physical_mb, 32768u);
       }},
      {"VBS flag stored as text", "",
       [this] {
         host().registry().outside_set_value(RegistryRoot::LocalMachine, kDeviceGuard,
                                             "EnableVirtualizationBasedSecurity",
                                             platform::reg_sz("1"));
       },
       7,
       "vbs_configuration_unavailable: 读取 SYSTEM\\CurrentControlSet\\Control\\DeviceGuard\\"
       "EnableVirtualizationBasedSecurity 失败: 已阻止保存或检索的文件类型。 (os error 222)\n",
       [](const PlatformBaseline& b) {
         EXPECT_FALSE(b.windows.vbs_configured);
         EXPECT_EQ(b.windows.hvci_configured, false);
       }},
      {"HVCI flag of eight bytes", "",
       [this] {
         host().registry().outside_set_value(
             RegistryRoot::LocalMachine,
             std::string(kDeviceGuard) + "\\Scenarios\\HypervisorEnforcedCodeIntegrity", "Enabled",
             {reg::kDword, {1, 0, 0, 0, 0, 0, 0, 0}});
       },
       7,
       "hvci_configuration_unavailable: 读取 "
       "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard\\Scenarios\\"
       "HypervisorEnforcedCodeIntegrity\\Enabled 失败: 数据无效。 (os error 13)\n",
       [](const PlatformBaseline& b) {
         // An empty HVCI value does not count: still the XTU text, not no_go.
         EXPECT_EQ(capability(b, "intel_xtu_tuning")->state, TuningCapabilityState::blocked);
       }},
      {"DeviceGuard key unreadable",
       "",
       [this] {
         host().registry().deny_access(RegistryRoot::LocalMachine, kDeviceGuard, reg::kQueryValue);
       },
       7,
       "vbs_configuration_unavailable: 读取 SYSTEM\\CurrentControlSet\\Control\\DeviceGuard 失败: "
       "拒绝访问。 (os "
       "error 5)\n",
       {}},
      {"VBS enabled, not running", "", [this] { set_device_guard(1); }, 7, "",
       [](const PlatformBaseline& b) {
         EXPECT_EQ(b.windows.vbs_running, true);
         EXPECT_EQ(capability(b, "intel_xtu_tuning")->state, TuningCapabilityState::no_go);
       }},
      {"no DeviceGuard class",
       "",
       [this] { set_device_guard(nullptr); },
       7,
       vbs_failed + "读取 VBS 运行态失败，PowerShell 退出码 1\n",
       {}},
      {"PowerShell prints nothing",
       "",
       [this] { set_device_guard(""); },
       7,
       vbs_failed + "VBS 运行态返回未知值: \n",
       {}},
      {"PowerShell prints another value",
       "",
       [this] { set_device_guard(" abc\r\n"); },
       7,
       vbs_failed + "VBS 运行态返回未知值: abc\n",
       {}},
      {"PowerShell never answers", "", [this] { set_device_guard(0, true); }, 7,
       vbs_failed + "读取 VBS 运行态失败: 这个操作返回之前超时时间已过。 (os error 1460)\n",
       [](const PlatformBaseline& b) { EXPECT_FALSE(b.windows.vbs_running); }},
      {"PowerShell does not start",
       "",
       [this] { faults().fail_next("CreateProcessW", platform::win32::kAccessDenied); },
       7,
       vbs_failed + "读取 VBS 运行态失败: 拒绝访问。 (os error 5)\n",
       {}},
      {"version key denied", "",
       [this] {
         host().registry().deny_access(RegistryRoot::LocalMachine,
                                       "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                       reg::kQueryValue);
       },
       7, "windows_version_unavailable: 读取 Windows 版本失败: 拒绝访问。 (os error 5)\n",
       [](const PlatformBaseline& b) {
         EXPECT_EQ(
             json::write_compact(json::encode(b.windows)),
             R"({"product_name":null,"display_version":null,"build_number":null,"update_build_revision":null,)"
             R"("active_power_scheme_guid":"381b4222-f694-41f0-9685-ff5bb260df2e","vbs_configured":false,)"
             R"("hvci_configured":false,"vbs_running":false})");
       }},
      {"no uninstall view opens", "",
       [this] {
         for (const auto& [root, key] : {std::pair{RegistryRoot::LocalMachine, kUninstall},
                                         std::pair{RegistryRoot::LocalMachine, kUninstall32},
                                         std::pair{RegistryRoot::CurrentUser, kUserUninstall}})
           host().registry().deny_access(root, key, reg::kEnumerateSubKeys);
       },
       7, "installed_components_unavailable: 无法读取 Windows 已安装程序列表\n",
       [](const PlatformBaseline& b) { EXPECT_TRUE(b.vendor_components.empty()); }},
      {"only the current user's view opens", "",
       [this] {
         host().registry().deny_access(RegistryRoot::LocalMachine, kUninstall,
                                       reg::kEnumerateSubKeys);
         host().registry().deny_access(RegistryRoot::LocalMachine, kUninstall32,
                                       reg::kEnumerateSubKeys);
         install(RegistryRoot::CurrentUser, kUserUninstall, "AC", "Armoury Crate", "");
       },
       7, "",
       [](const PlatformBaseline& b) {
         EXPECT_EQ(
             components_of(b),
             R"({"kind":"asus_control","display_name":"Armoury Crate","version":null,"publisher":null,)"
             R"("version_state":"unknown","minimum_safe_version":null,"signature_checked":false})"
             "\n");
       }},
      // A listing that fails part-way: a name that cannot be read is passed over, any
      // other failure ends that view's listing and the list says it is not whole.
      {"one subkey name cannot be read", "",
       [this] { faults().fail_next("RegEnumKeyExW", platform::win32::kMoreData); }, 7, "",
       [](const PlatformBaseline& b) { EXPECT_EQ(b.vendor_components.size(), 1u); }},
      {"one enumeration step fails", "",
       [this] {
         install(RegistryRoot::CurrentUser, kUserUninstall, "MSI", "MSI Center", "2.0.2");
         faults().fail_next("RegEnumKeyExW", platform::win32::kAccessDenied);
       },
       7,
       "installed_components_incomplete: 读取已安装程序列表（64 位程序）失败: 拒绝访问。 (os error 5)\n",
       [](const PlatformBaseline& b) {
         EXPECT_EQ(b.vendor_components.back().display_name, "MSI Center");
       }},
      {"subkey names that cannot be read without end", "",
       [this] {
         for (int i = 0; i < 65; ++i) faults().fail_next("RegEnumKeyExW", platform::win32::kMoreData);
       },
       7,
       "installed_components_incomplete: 读取已安装程序列表（64 位程序）失败: (os error 234)\n",
       {}},
      {"a view deleted while it is listed", "",
       [this] {
         faults().act_before(
             "RegEnumKeyExW",
             [this] { host().registry().outside_delete_key(RegistryRoot::LocalMachine, kUninstall); },
             1);
       },
       7,
       "installed_components_incomplete: 读取已安装程序列表（64 位程序）失败: (os error 1018)\n",
       {}},
      {"memory and power scheme fail", "",
       [this] {
         faults().fail_next("GlobalMemoryStatusEx", platform::win32::kAccessDenied);
         faults().fail_next("PowerGetActiveScheme", platform::win32::kInvalidParameter);
       },
       7,
       "physical_memory_unavailable: 读取物理内存失败: 拒绝访问。 (0x80070005)\n"
       "power_scheme_unavailable: PowerGetActiveScheme 失败: 87\n",
       [](const PlatformBaseline& b) {
         EXPECT_FALSE(b.memory.windows_physical_mb);
         EXPECT_FALSE(b.windows.active_power_scheme_guid);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_profile(c.profile);
    if (c.change) c.change();
    const PlatformBaseline b = collect();
    EXPECT_EQ(b.capabilities.size(), c.capabilities);
    EXPECT_EQ(warnings_of(b), c.warnings);
    if (c.check) c.check(b);
  }
}

// The reader's message passes unchanged, and nothing else is collected.
TEST_F(PlatformInventoryTest, UnreadableCpuSetsFailTheWholeCall) {
  use_profile("");
  faults().fail_next("GetSystemCpuSetInformation", platform::win32::kInvalidParameter, 1);
  auto failed = collect_platform_baseline(platform());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, games::kCpuSetReadFailed);
  machine().mutate(MachineArea::processors, [](MachineState& s) { s.cpu_sets.clear(); });
  auto none = collect_platform_baseline(platform());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message,
            games::read_cpu_set_topology(platform().cpu_sets).error().message);
  EXPECT_TRUE(host().system_programs().runs().empty());
}

TEST_F(PlatformInventoryTest, TopologyCountsAcrossTwoGroups) {
  use_profile("two-group-workstation.json");
  const PlatformBaseline b = collect();
  EXPECT_EQ(b.cpu.processor_groups, 2u);
  EXPECT_EQ(b.cpu.physical_cores * 2, b.cpu.logical_processors);
}

}  // namespace
}  // namespace kova::tuning
