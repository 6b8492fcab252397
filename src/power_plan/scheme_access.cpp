#include "power_plan/scheme_access.h"

#include <cstring>
#include <vector>

#include "core/text.h"
#include "power_plan/power_text.h"

namespace kova::power_plan {
namespace {

using platform::win32::kFileNotFound;
using platform::win32::kNoMoreItems;
using platform::win32::kSuccess;

std::string with_code(const char* prefix, std::uint32_t code) {
  return prefix + std::to_string(code);
}

std::vector<std::uint8_t> utf16_with_nul(const std::string& name) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : text::utf8_to_utf16(name)) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

}  // namespace

Result<ActiveScheme> read_active_scheme(platform::PowerSchemes& power) {
  auto guid = platform::read_active_scheme_guid(power);
  if (!guid) return fail(with_code("PowerGetActiveScheme 失败: ", guid.error().code));
  return ActiveScheme{scheme_guid_text(*guid), read_friendly_name(power, *guid)};
}

Result<void> set_active_scheme(platform::PowerSchemes& power, const Guid& scheme) {
  if (const auto code = power.set_active_scheme(&scheme); code != kSuccess)
    return fail(with_code("切换活动电源方案失败: ", code));
  return {};
}

Result<void> verify_active_scheme(platform::PowerSchemes& power, const Guid& scheme) {
  auto active = read_active_scheme(power);
  if (!active) return fail(active.error());
  if (active->guid != scheme_guid_text(scheme)) return fail("活动电源方案回读不一致");
  return {};
}

std::optional<std::string> read_friendly_name(platform::PowerSchemes& power, const Guid& scheme) {
  const PowerText read = read_power_text([&](std::uint8_t* buffer, std::uint32_t* size) {
    return power.read_friendly_name(&scheme, nullptr, nullptr, buffer, size);
  });
  if (read.code != kSuccess) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode_space(read.text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<void> write_friendly_name(platform::PowerSchemes& power, const Guid& scheme,
                                 const std::string& name) {
  const auto bytes = utf16_with_nul(name);
  const auto code = power.write_friendly_name(&scheme, nullptr, nullptr, bytes.data(),
                                              static_cast<std::uint32_t>(bytes.size()));
  if (code != kSuccess || read_friendly_name(power, scheme) != name)
    return fail("推荐方案命名/名称回读失败");
  return {};
}

Result<void> delete_power_scheme(platform::PowerSchemes& power, const Guid& scheme) {
  const auto code = power.delete_scheme(&scheme);
  if (code != kSuccess && code != kFileNotFound)
    return fail(with_code("删除临时电源方案失败: ", code));
  return {};
}

std::expected<Guid, std::uint32_t> enumerated_scheme_at(platform::PowerSchemes& power, std::uint32_t index) {
  std::uint8_t buffer[sizeof(Guid)] = {};
  std::uint32_t size = sizeof buffer;
  const auto code = power.enumerate(nullptr, nullptr, platform::PowerAccess::scheme, index, buffer, &size);
  if (code != kSuccess) return std::unexpected(code);
  if (size != sizeof buffer) return std::unexpected(kSuccess);
  Guid listed;
  std::memcpy(&listed, buffer, sizeof listed);
  return listed;
}

Result<bool> scheme_exists(platform::PowerSchemes& power, const Guid& scheme) {
  for (std::uint32_t index = 0; index < kSchemeEnumerationBudget; ++index) {
    auto listed = enumerated_scheme_at(power, index);
    if (!listed && listed.error() == kNoMoreItems) return false;
    if (!listed) return fail(with_code("枚举方案失败: ", listed.error()));
    if (*listed == scheme) return true;
  }
  return fail("方案数量超过枚举预算，未假定目标不存在");
}

Result<void> duplicate_power_scheme(platform::PowerSchemes& power, const Guid& source,
                                    const Guid& wanted, const char* failure_prefix) {
  Guid destination = wanted;
  Guid* handed_back = &destination;
  const auto code = power.duplicate_scheme(&source, &handed_back);
  if (code != kSuccess) return fail(with_code(failure_prefix, code));
  if (handed_back != &destination) {
    // Windows chose an identity of its own and allocated it for us.
    if (handed_back) power.local_free(handed_back);
    return fail(kDuplicateIdentityDiffers);
  }
  if (destination != wanted) return fail(kDuplicateIdentityDiffers);
  return {};
}

}  // namespace kova::power_plan
