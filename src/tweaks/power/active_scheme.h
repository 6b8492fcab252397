#pragma once
// One setting of the active power scheme, for both power sources: read through the
// power functions, written with powercfg on "SCHEME_CURRENT" (AC index, DC index,
// then "/setactive" so the change takes effect).
#include <cstdint>
#include <string>

#include "core/result.h"
#include "platform/children.h"
#include "platform/power.h"

namespace kova::tweaks {

inline constexpr const char* kActiveSchemeAlias = "SCHEME_CURRENT";

struct AcDcValues {
  std::uint32_t ac = 0;
  std::uint32_t dc = 0;
};

// Fails with "PowerGetActiveScheme 失败: ", "PowerReadACValueIndex 失败: " or
// "PowerReadDCValueIndex 失败: " followed by the result code in decimal.
Result<AcDcValues> read_active_scheme_value(platform::PowerSchemes& power,
                                            const std::string& subgroup,
                                            const std::string& setting);

// Three powercfg runs, stopping at the first failure (its run_hidden_program message).
Result<void> write_active_scheme_value(platform::SystemPrograms& programs,
                                       const std::string& subgroup, const std::string& setting,
                                       AcDcValues values);

}  // namespace kova::tweaks
