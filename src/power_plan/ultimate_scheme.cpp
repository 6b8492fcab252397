/*
 * Finds an Ultimate Performance scheme or makes one by copying the template to a reserved GUID.
 * unlock_ultimate_performance changes nothing if the search finds one; otherwise it notes the
 * active scheme, copies, names the copy, searches again and checks that the active scheme is still
 * the same. Each failure after the copy goes through clean_up, which tries to delete the copy
 * unless the active scheme changed or could not be read.
 */
#include "power_plan/ultimate_scheme.h"

#include "power_plan/error_passing.h"
#include "power_plan/library_listing.h"
#include "power_plan/scheme_access.h"

namespace kova::power_plan {
namespace {

constexpr const char* kRecognisedNames[] = {"Ultimate Performance", "卓越性能"};


// The result is dereferenced unchecked, so this is only for constants sure to parse.
Guid known(const char* text) { return *validate_scheme_guid(text); }

// Undoes a copy made in vain, unless the user switched schemes meanwhile.
Error clean_up(platform::PowerSchemes& power, const std::string& active_before, const std::string& message) {
  auto active = read_active_scheme(power);
  if (!active) return active.error();
  if (active->guid != active_before) return Error{message + "；活动方案已变化，保留副本供人工核查"};
  auto deleted = delete_power_scheme(power, known(kUltimateReservedGuid));
  if (!deleted) return Error{message + "；副本清理失败：" + deleted.error().message + "；原方案未切换"};
  return Error{message + "；新建副本已清理，原方案未切换"};
}

}  // namespace

Result<std::optional<std::string>> find_ultimate_performance_scheme(platform::PowerSchemes& power) {
  const Guid reserved = known(kUltimateReservedGuid);
  auto ours = scheme_exists(power, reserved);
  if (!ours) return error_of(ours);
  // The reserved GUID alone proves nothing: under another name the scheme is treated as someone
  // else's and reported as an error, not reused.
  if (*ours) {
    if (read_friendly_name(power, reserved) == kUltimateOwnName) return std::string(kUltimateReservedGuid);
    return fail(kUltimateIdentityTaken);
  }
  auto template_listed = scheme_exists(power, known(kUltimateTemplateGuid));
  if (!template_listed) return error_of(template_listed);
  if (*template_listed) return std::string(kUltimateTemplateGuid);
  auto schemes = enumerate_power_schemes(power);
  if (!schemes) return error_of(schemes);
  for (const std::string& text : *schemes) {
    auto scheme = validate_scheme_guid(text);
    if (!scheme) return error_of(scheme);
    const auto name = read_friendly_name(power, *scheme);
    for (const char* recognised : kRecognisedNames) {
      if (name == recognised) return text;
    }
  }
  // Success without a value means nothing was found, which is what lets
  // unlock_ultimate_performance go on to copy.
  return std::optional<std::string>{};
}

Result<std::string> unlock_ultimate_performance(platform::PowerSchemes& power) {
  auto found = find_ultimate_performance_scheme(power);
  if (!found) return error_of(found);
  if (*found) return std::move(**found);
  auto before = read_active_scheme(power);
  if (!before) return error_of(before);
  const Guid reserved = known(kUltimateReservedGuid);
  if (auto made = duplicate_power_scheme(power, known(kUltimateTemplateGuid), reserved); !made) {
    return fail(kUltimateTemplateRefused + made.error().message);
  }
  // The name must be written before the second search, which accepts the reserved GUID only
  // together with it.
  if (auto named = write_friendly_name(power, reserved, kUltimateOwnName); !named) {
    return std::unexpected(clean_up(power, before->guid, named.error().message));
  }
  auto again = find_ultimate_performance_scheme(power);
  if (!again) return std::unexpected(clean_up(power, before->guid, again.error().message));
  if (!*again) return std::unexpected(clean_up(power, before->guid, kUltimateCopyUnread));
  auto after = read_active_scheme(power);
  if (!after) return std::unexpected(clean_up(power, before->guid, after.error().message));
  if (after->guid != before->guid) return std::unexpected(clean_up(power, before->guid, kUltimateActiveSwitched));
  return std::move(**again);
}

}  // namespace kova::power_plan
