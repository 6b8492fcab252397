#include "tweaks/power/active_scheme.h"

#include "tweaks/hidden_program.h"

namespace kova::tweaks {

Result<AcDcValues> read_active_scheme_value(platform::PowerSchemes& power,
                                            const std::string& subgroup,
                                            const std::string& setting) {
  auto scheme = platform::read_active_scheme_guid(power);
  if (!scheme) return fail("PowerGetActiveScheme 失败: " + std::to_string(scheme.error().code));
  const auto subgroup_guid = platform::guid_from_text(subgroup);
  const auto setting_guid = platform::guid_from_text(setting);
  if (!subgroup_guid || !setting_guid) return fail("无效电源设置 GUID: " + subgroup + "/" + setting);
  // Both reads are made whatever the first answers.
  AcDcValues values;
  const auto ac = power.read_ac_value_index(&*scheme, &*subgroup_guid, &*setting_guid, &values.ac);
  const auto dc = power.read_dc_value_index(&*scheme, &*subgroup_guid, &*setting_guid, &values.dc);
  if (ac != platform::win32::kSuccess) return fail("PowerReadACValueIndex 失败: " + std::to_string(ac));
  if (dc != platform::win32::kSuccess) return fail("PowerReadDCValueIndex 失败: " + std::to_string(dc));
  return values;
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
