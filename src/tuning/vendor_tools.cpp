#include "tuning/vendor_tools.h"

#include <algorithm>
#include <charconv>

#include "core/text.h"
#include "tuning/registry_reading.h"

namespace kova::tuning {
namespace {

using enum VendorToolKind;
namespace reg = platform::reg;

constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct UninstallView {
  platform::RegistryRoot root;
  std::uint32_t view;
  const char* label;
};
// The 64-bit view, the 32-bit view, the current user's: the scan order.
constexpr UninstallView kUninstallViews[] = {
    {platform::RegistryRoot::LocalMachine, reg::kWow64_64Key, "64 位程序"},
    {platform::RegistryRoot::LocalMachine, reg::kWow64_32Key, "32 位程序"},
    {platform::RegistryRoot::CurrentUser, reg::kWow64_64Key, "当前用户"},
};

struct ClassificationRule {
  std::string_view text;
  bool whole_name;
  VendorToolKind kind;
};
constexpr ClassificationRule kRules[] = {
    {"ryzen master monitoring sdk", false, amd_monitoring_sdk},
    {"amd ryzen master", false, amd_ryzen_master},
    {"ryzen master", true, amd_ryzen_master},
    {"extreme tuning utility", false, intel_xtu},
    {"intel xtu", false, intel_xtu},
    {"gigabyte control center", false, gigabyte_control_center},
    {"msi center", false, msi_center},
    {"armoury crate", false, asus_control},
    {"ai suite", false, asus_control},
    {"a-tuning", false, asrock_a_tuning},
    {"asrock tuning", false, asrock_a_tuning},
};

std::optional<std::string> minimum_of(VendorToolKind kind) {
  if (kind == amd_ryzen_master) return kRyzenMasterMinimum;
  if (kind == amd_monitoring_sdk) return kMonitoringSdkMinimum;
  return std::nullopt;
}

// The kind's JSON text, which the list is sorted by.
std::string_view kind_text(VendorToolKind kind) {
  for (const auto& [name, value] : json::Enum<VendorToolKind>::variants)
    if (value == kind) return name;
  return {};
}

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode_space(s)); }

// The recognised registration under one subkey, if it is one.
std::optional<VendorComponent> read_registration(platform::Registry& registry,
                                                 const UninstallView& view,
                                                 const std::string& subkey) {
  auto key = registry.open_key(view.root, std::string(kUninstallKey) + "\\" + subkey,
                               reg::kRead | view.view);
  if (!key) return std::nullopt;
  std::optional<VendorComponent> out;
  if (const auto name = read_registry_text_value(registry, *key, "DisplayName")) {
    if (const auto kind = classify_vendor_tool(*name)) {
      auto publisher = read_registry_text_value(registry, *key, "Publisher");
      out =
          vendor_component(*kind, *name, read_registry_text_value(registry, *key, "DisplayVersion"),
                           publisher ? std::optional<std::string_view>(*publisher) : std::nullopt);
    }
  }
  (void)registry.close_key(*key);
  return out;
}

}  // namespace

std::optional<VendorToolKind> classify_vendor_tool(std::string_view display_name) {
  const std::string lower = text::ascii_lower(display_name);
  for (const ClassificationRule& rule : kRules)
    if (rule.whole_name ? lower == rule.text : lower.find(rule.text) != std::string::npos)
      return rule.kind;
  return std::nullopt;
}

std::optional<std::vector<std::uint32_t>> version_numbers(std::string_view version) {
  std::vector<std::uint32_t> numbers;
  std::size_t at = 0;
  while (at < version.size()) {
    if (version[at] < '0' || version[at] > '9') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < version.size() && version[end] >= '0' && version[end] <= '9') ++end;
    std::uint32_t value = 0;
    const auto [ptr, error] = std::from_chars(version.data() + at, version.data() + end, value);
    if (error != std::errc() || ptr != version.data() + end) return std::nullopt;
    numbers.push_back(value);
    at = end;
  }
  if (numbers.empty()) return std::nullopt;
  return numbers;
}

int compare_versions(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint32_t x = i < a.size() ? a[i] : 0;
    const std::uint32_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

VendorComponent vendor_component(VendorToolKind kind, std::string_view display_name,
                                 std::optional<std::string> version,
                                 std::optional<std::string_view> publisher) {
  VendorComponent c;
  c.kind = kind;
  c.display_name = trimmed(display_name);
  if (publisher) c.publisher = trimmed(*publisher);
  c.minimum_safe_version = minimum_of(kind);
  if (!version) {
    c.version_state = VersionState::unknown;
  } else if (!c.minimum_safe_version) {
    c.version_state = VersionState::observed;
  } else {
    const auto have = version_numbers(*version);
    if (!have)
      c.version_state = VersionState::unknown;
    else
      c.version_state = compare_versions(*have, *version_numbers(*c.minimum_safe_version)) < 0
                            ? VersionState::below_minimum
                            : VersionState::meets_minimum;
  }
  c.version = std::move(version);
  return c;
}

std::vector<VendorComponent> sort_vendor_components(std::vector<VendorComponent> components) {
  std::ranges::stable_sort(components, [](const VendorComponent& a, const VendorComponent& b) {
    if (a.kind != b.kind) return kind_text(a.kind) < kind_text(b.kind);
    return a.display_name < b.display_name;
  });
  std::vector<VendorComponent> kept;
  for (auto& c : components) {
    if (!kept.empty() && kept.back().kind == c.kind && kept.back().display_name == c.display_name &&
        kept.back().version == c.version)
      continue;
    kept.push_back(std::move(c));
  }
  return kept;
}

Result<VendorToolScan> scan_vendor_tuning_tools(platform::Registry& registry) {
  VendorToolScan scan;
  bool any_view = false;
  for (const UninstallView& view : kUninstallViews) {
    auto key = registry.open_key(view.root, kUninstallKey, reg::kRead | view.view);
    if (!key) continue;
    any_view = true;
    auto listed = platform::for_each_subkey(registry, *key, [&](const std::string& subkey) {
      if (auto component = read_registration(registry, view, subkey))
        scan.components.push_back(std::move(*component));
    });
    (void)registry.close_key(*key);
    if (!listed) {
      const std::string failure = std::string("读取已安装程序列表（") + view.label +
                                  "）失败: " + platform::os_error_text(listed.error());
      scan.unread = scan.unread ? *scan.unread + "；" + failure : failure;
    }
  }
  if (!any_view) return fail(kInstalledProgramsUnreadable);
  scan.components = sort_vendor_components(std::move(scan.components));
  return scan;
}

json::Value serialize_vendor_component(const VendorComponent& component) {
  return json::encode(component);
}

}  // namespace kova::tuning
