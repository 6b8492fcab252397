#pragma once
// Scheme, subgroup and setting GUIDs as the power-plan documents and requests carry
// them, and the scheme names the system writes.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/guid.h"

namespace kova::power_plan {

using platform::Guid;

// The subgroup Windows defines for the settings outside any subgroup, as the
// documents record it.
inline constexpr const char* kNoSubgroupText = "fea3413e-7e05-4911-9a71-700331f1c294";

// The zero GUID, which the documents and requests read as no subgroup.
inline constexpr const char* kZeroGuidText = "00000000-0000-0000-0000-000000000000";

// Lenient: surrounding white space, braces and every "-" are dropped, and the rest
// is one hexadecimal number below 2^128 (one leading "+" allowed; fewer than 32
// digits are the low digits), read in canonical-text order. The zero GUID passes.
// Refused with "无效电源方案 GUID: " followed by the text as it came.
Result<Guid> validate_scheme_guid(std::string_view text);

// The canonical text: 8-4-4-4-12 lower-case digits, no braces.
std::string scheme_guid_text(const Guid& guid);

// No subgroup (nullopt) for "none" or the zero GUID, in any letter case.
Result<std::optional<Guid>> parse_subgroup_key(std::string_view text);

// The trimmed name, or "方案名须为 1–64 个可见字符" when it is empty, longer than 64
// characters or holds a control character.
Result<std::string> validate_scheme_name(std::string_view name);

}  // namespace kova::power_plan
