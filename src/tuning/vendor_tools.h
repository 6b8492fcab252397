#pragma once
// The CPU and board vendors' own tuning programs installed on the machine, found in
// the Windows uninstall registrations of the 64-bit, the 32-bit and the current
// user's view. Only the registry is read: no program is started, opened or verified.
// The two AMD programs are judged against the lowest version that is safe to use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "platform/registry.h"

namespace kova::tuning {

enum class VendorToolKind {
  amd_ryzen_master,
  amd_monitoring_sdk,
  intel_xtu,
  asus_control,
  msi_center,
  gigabyte_control_center,
  asrock_a_tuning,
};

enum class VersionState { observed, meets_minimum, below_minimum, unknown };

}  // namespace kova::tuning

template <>
struct kova::json::Enum<kova::tuning::VendorToolKind> {
  using K = kova::tuning::VendorToolKind;
  static constexpr std::pair<std::string_view, K> variants[] = {
      {"amd_ryzen_master", K::amd_ryzen_master},
      {"amd_monitoring_sdk", K::amd_monitoring_sdk},
      {"intel_xtu", K::intel_xtu},
      {"asus_control", K::asus_control},
      {"msi_center", K::msi_center},
      {"gigabyte_control_center", K::gigabyte_control_center},
      {"asrock_a_tuning", K::asrock_a_tuning}};
};

template <>
struct kova::json::Enum<kova::tuning::VersionState> {
  using S = kova::tuning::VersionState;
  static constexpr std::pair<std::string_view, S> variants[] = {{"observed", S::observed},
                                                                {"meets_minimum", S::meets_minimum},
                                                                {"below_minimum", S::below_minimum},
                                                                {"unknown", S::unknown}};
};

namespace kova::tuning {

inline constexpr const char* kInstalledProgramsUnreadable = "无法读取 Windows 已安装程序列表";
inline constexpr const char* kRyzenMasterMinimum = "3.1.1.5502";
inline constexpr const char* kMonitoringSdkMinimum = "3.1.1.5478";

struct VendorComponent {
  VendorToolKind kind = VendorToolKind::msi_center;
  std::string display_name;              // trimmed
  std::optional<std::string> version;    // exactly as registered
  std::optional<std::string> publisher;  // trimmed
  VersionState version_state = VersionState::unknown;
  std::optional<std::string> minimum_safe_version;
  bool signature_checked = false;

  bool operator==(const VendorComponent&) const = default;

  static auto json_record() {
    using C = VendorComponent;
    using namespace kova::json;
    return record<C>(
        "VendorComponent", field("kind", &C::kind), field("display_name", &C::display_name),
        optional_field("version", &C::version), optional_field("publisher", &C::publisher),
        field("version_state", &C::version_state),
        optional_field("minimum_safe_version", &C::minimum_safe_version),
        field("signature_checked", &C::signature_checked));
  }
};

// The first matching rule on the ASCII-lower-cased name (untrimmed); none: not a
// vendor tuning tool.
std::optional<VendorToolKind> classify_vendor_tool(std::string_view display_name);

// The numbers of a version text: every non-digit separates, empty pieces dropped;
// none when there is no digit or a piece exceeds 32 bits.
std::optional<std::vector<std::uint32_t>> version_numbers(std::string_view version);
// -1, 0 or 1; missing trailing pieces count as 0.
int compare_versions(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

// One registration made an entry: its state and minimum from the kind and version.
VendorComponent vendor_component(VendorToolKind kind, std::string_view display_name,
                                 std::optional<std::string> version,
                                 std::optional<std::string_view> publisher);

// Sorted by kind text, then display name bytes (stable), then an entry equal to the
// one kept before it in kind, name and version dropped.
std::vector<VendorComponent> sort_vendor_components(std::vector<VendorComponent> components);

// What the scan found, sorted. A view whose listing fails part-way keeps what was
// listed before the failure, and `unread` says which views could not be read to the
// end and why: the list is then not the whole of what is installed.
struct VendorToolScan {
  std::vector<VendorComponent> components;
  std::optional<std::string> unread;
};

// Every recognised registration of the three views; kInstalledProgramsUnreadable when
// no view opens.
Result<VendorToolScan> scan_vendor_tuning_tools(platform::Registry& registry);

json::Value serialize_vendor_component(const VendorComponent& component);

}  // namespace kova::tuning
