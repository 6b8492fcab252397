#pragma once
// Saving an edited scheme into the library: the edits go into a fresh copy of the
// source, written while the copy is inactive and read back, and the copy joins the
// library as a "custom" entry; overwriting a custom entry keeps the old one as a
// backup. Journalled like every library transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "power_plan/edit_validation.h"
#include "power_plan/machine_support.h"
#include "power_plan/profile_library.h"

namespace kova::power_plan {

inline constexpr const char* kOverwriteMissing = "找不到要覆盖的方案";
inline constexpr const char* kOverwriteNotCustom = "仅允许覆盖所选自定义方案；原方案、备份和校准推荐不可覆盖";
inline constexpr const char* kNameTaken = "方案名已存在，请使用不同名称或选择覆盖当前方案";
inline constexpr const char* kSourceSnapshotMissing = "原方案完整快照缺失";
inline constexpr const char* kEditRowMissing = "缺少目标项完整快照";
inline constexpr const char* kEditOriginalDiffers = "目标项原值与完整快照不一致";
inline constexpr const char* kSwitchedAfterWrite = "写入后发现外部切换，未接管";
inline constexpr const char* kBackupNameInfix = " · 覆盖前备份 ";

struct LibrarySaveRequest {
  std::string source;  // GUID text
  std::string name;
  std::optional<std::string> overwrite_id;
  std::uint64_t revision = 0;
  bool activate = false;
  std::vector<SettingEntry> settings;  // the source's inventory rows
  std::vector<ResolvedEdit> edits;
  std::string expected_active;
};

// The edits on an inactive copy with read-back, then its name.
Result<std::vector<PowerPlanChange>> write_profile_copy(platform::PowerSchemes& power, const std::string& copy,
                                                        const std::string& name,
                                                        const std::vector<ResolvedEdit>& edits,
                                                        const EfficiencyClassReader& efficiency_classes);

Result<void> save_library_profile(const LibraryContext& context, const EfficiencyClassReader& efficiency_classes,
                                  const LibrarySaveRequest& request);

}  // namespace kova::power_plan
