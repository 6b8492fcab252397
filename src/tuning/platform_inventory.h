#pragma once
// The read-only inventory of the machine, taken in one blocking call: the CPU's
// identity and CPU Set topology, the firmware and memory modules from SMBIOS, the
// memory Windows sees, the installed vendor tuning tools, the Windows version, the
// active power scheme and the VBS/HVCI state, and from these the fixed list of tuning
// capabilities. Every step after the CPU Sets that fails leaves its fields empty and
// adds a warning (a vendor-tool list read only in part keeps what was read and warns
// that it is incomplete); only unreadable CPU Sets fail the call. Nothing is changed and no
// lock is taken (the voltage-journal replay calls it holding hardware_write_lock).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "games/cpu_sets/cpu_set_topology.h"
#include "json/json.h"
#include "platform/platform.h"
#include "tuning/cpu_vendor.h"
#include "tuning/smbios/smbios_inventory.h"
#include "tuning/tuning_capability.h"
#include "tuning/vendor_tools.h"

namespace kova::tuning {

struct PlatformCpu {
  CpuVendor vendor = CpuVendor::other;
  std::string vendor_id;
  std::string brand;
  std::uint32_t family = 0;
  std::uint32_t model = 0;
  std::uint32_t stepping = 0;
  std::uint64_t logical_processors = 0;
  std::uint64_t physical_cores = 0;
  std::uint64_t processor_groups = 0;
  std::vector<std::uint8_t> efficiency_classes;  // distinct, ascending

  bool operator==(const PlatformCpu&) const = default;

  static auto json_record() {
    using C = PlatformCpu;
    using namespace kova::json;
    return record<C>("PlatformCpu", field("vendor", &C::vendor), field("vendor_id", &C::vendor_id),
                     field("brand", &C::brand), field("family", &C::family),
                     field("model", &C::model), field("stepping", &C::stepping),
                     field("logical_processors", &C::logical_processors),
                     field("physical_cores", &C::physical_cores),
                     field("processor_groups", &C::processor_groups),
                     field("efficiency_classes", &C::efficiency_classes));
  }
};

struct PlatformMemory {
  std::optional<std::uint64_t> windows_physical_mb;  // whole MiB
  std::optional<std::uint64_t> smbios_installed_mb;  // saturating; none without sized devices
  std::uint64_t populated_devices = 0;
  std::uint64_t total_device_slots = 0;  // 0 when SMBIOS is unreadable
  std::vector<SmbiosMemoryDevice> devices;

  bool operator==(const PlatformMemory&) const = default;
};

struct PlatformWindows {
  std::optional<std::string> product_name;
  std::optional<std::string> display_version;
  std::optional<std::string> build_number;
  std::optional<std::uint32_t> update_build_revision;
  std::optional<std::string> active_power_scheme_guid;
  std::optional<bool> vbs_configured;
  std::optional<bool> hvci_configured;
  std::optional<bool> vbs_running;

  bool operator==(const PlatformWindows&) const = default;

  static auto json_record() {
    using W = PlatformWindows;
    using namespace kova::json;
    return record<W>("PlatformWindows", optional_field("product_name", &W::product_name),
                     optional_field("display_version", &W::display_version),
                     optional_field("build_number", &W::build_number),
                     optional_field("update_build_revision", &W::update_build_revision),
                     optional_field("active_power_scheme_guid", &W::active_power_scheme_guid),
                     optional_field("vbs_configured", &W::vbs_configured),
                     optional_field("hvci_configured", &W::hvci_configured),
                     optional_field("vbs_running", &W::vbs_running));
  }
};

struct PlatformWarning {
  std::string code;
  std::string message;

  bool operator==(const PlatformWarning&) const = default;

  static auto json_record() {
    using W = PlatformWarning;
    using namespace kova::json;
    return record<W>("PlatformWarning", field("code", &W::code), field("message", &W::message));
  }
};

struct PlatformBaseline {
  std::uint32_t schema_version = 1;
  std::uint64_t generated_at_unix = 0;
  std::string baseline_provenance = "inherited_unknown";
  PlatformCpu cpu;
  games::CpuSetTopology cpu_topology;
  // The SMBIOS identity; its memory part lives in `memory`.
  SmbiosInventory firmware;
  PlatformMemory memory;
  PlatformWindows windows;
  std::vector<VendorComponent> vendor_components;
  std::vector<TuningCapability> capabilities;
  std::vector<PlatformWarning> warnings;  // in step order

  bool operator==(const PlatformBaseline&) const = default;
};

// The PowerShell line that asks the DeviceGuard WMI class for the VBS status, and the
// longest it may take.
inline constexpr const char* kVbsStatusQuery =
    "(Get-CimInstance -Namespace 'root\\Microsoft\\Windows\\DeviceGuard' -ClassName "
    "Win32_DeviceGuard "
    "-ErrorAction Stop).VirtualizationBasedSecurityStatus";
inline constexpr int kVbsQueryTimeLimitSeconds = 10;

// The CPU section's counts from the topology: CPU Sets, distinct (group, core) pairs,
// distinct groups, and a copy of its efficiency classes.
void count_cpu_topology(const games::CpuSetTopology& topology, PlatformCpu& cpu);

// The fixed capability list: five common entries, then the vendor's. An empty VBS or
// HVCI value counts as not true.
std::vector<TuningCapability> build_platform_capabilities(
    CpuVendor vendor, std::span<const VendorComponent> components, const PlatformWindows& windows);

Result<PlatformBaseline> collect_platform_baseline(platform::Platform& platform);

}  // namespace kova::tuning
