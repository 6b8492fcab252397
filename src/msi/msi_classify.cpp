/*
 * Picks a device's display name through a chain of fallbacks, and sorts the device into a group
 * with a writable flag and a reason. Both are decided from the arguments alone.
 */
#include "msi/msi_classify.h"

#include <algorithm>

namespace kova::msi {
namespace {

// Setup class GUIDs, compared as exact text, so a differently cased GUID would land in the
// protected group.
constexpr std::string_view kDisplayClass = "{4d36e968-e325-11ce-bfc1-08002be10318}";
constexpr std::string_view kNetworkClass = "{4d36e972-e325-11ce-bfc1-08002be10318}";
constexpr std::string_view kMediaClass = "{4d36e96c-e325-11ce-bfc1-08002be10318}";
constexpr std::string_view kUsbClass = "{36fc9e60-c465-11cf-8056-444553540000}";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// "(Standard, something)": a placeholder that INF files put where no real name is.
bool is_parenthesised_list(std::string_view s) {
  return !s.empty() && s.front() == '(' && s.back() == ')' && s.find(',') != std::string_view::npos;
}

}  // namespace


std::string derive_device_name(std::string_view raw_name, std::string_view service,
                               const std::vector<std::string>& hardware_ids) {
  // Takes the text after the last semicolon unless it is empty, holds a '%' or is a placeholder.
  // For "@oem1.inf,%x%;(Standard, USB)" that part is rejected, the raw name fails on its '@', and
  // service "abc" gives "abc 设备".
  if (const auto semicolon = raw_name.rfind(';'); semicolon != std::string_view::npos) {
    const std::string_view plain = trim(raw_name.substr(semicolon + 1));
    if (!plain.empty() && plain.find('%') == std::string_view::npos &&
        !is_parenthesised_list(plain))
      return std::string(plain);
  }
  if (!raw_name.empty() && raw_name.front() != '@' && !is_parenthesised_list(raw_name))
    return std::string(raw_name);
  if (!service.empty()) return std::string(service) + " 设备";
  if (!hardware_ids.empty()) return hardware_ids.front();
  return "未命名 PCI 设备";
}

MsiClassification classify_msi_device(bool started, std::uint32_t problem_code,
                                      std::string_view class_guid, bool capability_present,
                                      std::optional<std::uint32_t> msi_supported) {
  // Health comes first, so a stopped or faulty device is never writable, whatever its class.
  if (!started || problem_code != 0)
    return {MsiDeviceGroup::unavailable, false, "设备未正常启动，禁止修改"};
  if (class_guid == kDisplayClass || class_guid == kNetworkClass) {
    if (!capability_present)
      return {MsiDeviceGroup::unavailable, false, "驱动未暴露可确认的 MSI 能力"};
    // No override and an override of 0 both fall through to the suggested group.
    if (msi_supported && *msi_supported != 0)
      return {MsiDeviceGroup::already_active, true,
              "注册表已显式启用 MSI；实际中断资源需系统级诊断确认"};
    return {MsiDeviceGroup::suggested, true, "显示或物理网络设备，可逐项评估"};
  }
  // Here a missing capability only clears the writable flag; the group stays caution.
  if (class_guid == kMediaClass || class_guid == kUsbClass)
    return {MsiDeviceGroup::caution, capability_present, "音频或 USB 控制器仅供高级用户逐项验证"};
  // Any class not listed above ends up here, so unknown devices are refused by default.
  return {MsiDeviceGroup::protected_, false, "存储、桥接、系统、安全及其他设备默认永久保护"};
}

}  // namespace kova::msi
