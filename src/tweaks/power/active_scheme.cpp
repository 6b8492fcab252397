#include "tweaks/power/active_scheme.h"

#include "tweaks/hidden_program.h"

namespace kova::tweaks {

Result<AcDcValues> read_active_scheme_value(platform::PowerSchemes& power,
                                            const std::string& subgroup,
                                            const std::string& setting) {
  auto scheme = power.active_scheme();
  if (!scheme) return fail("PowerGetActiveScheme 失败: " + std::to_string(scheme.error().code));
  // Both reads are made whatever the first answers.
  auto ac = power.read_ac_value_index(*scheme, subgroup, setting);
  auto dc = power.read_dc_value_index(*scheme, subgroup, setting);
  if (!ac) return fail("PowerReadACValueIndex 失败: " + std::to_string(ac.error().code));
  if (!dc) return fail("PowerReadDCValueIndex 失败: " + std::to_string(dc.error().code));
  return AcDcValues{*ac, *dc};
}

Result<void> write_active_scheme_value(platform::SystemPrograms& programs,
                                       const std::string& subgroup, const std::string& setting,
                                       AcDcValues values) {
  if (auto r = run_hidden_program(
          programs, "powercfg",
          {"/setacvalueindex", kActiveSchemeAlias, subgroup, setting, std::to_string(values.ac)});
      !r)
    return r;
  if (auto r = run_hidden_program(
          programs, "powercfg",
          {"/setdcvalueindex", kActiveSchemeAlias, subgroup, setting, std::to_string(values.dc)});
      !r)
    return r;
  return run_hidden_program(programs, "powercfg", {"/setactive", kActiveSchemeAlias});
}

}  // namespace kova::tweaks
