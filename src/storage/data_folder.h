#pragma once
// The per-user data folder "Brumel" under APPDATA, where every persistent document
// and journal lives.
#include <string>

#include "core/result.h"
#include "platform/environment.h"

namespace kova::storage {

inline constexpr const char* kDataFolderUnavailable = "无法读取 APPDATA 用户数据目录";
inline constexpr const char* kDataFolderName = "Brumel";

// APPDATA joined with "Brumel". Read anew on every call; the folder is not created
// here (the first document written creates it). An unset, empty, relative or
// non-Unicode APPDATA fails with kDataFolderUnavailable: journals that an elevated
// process replays must never be chosen by its current folder.
Result<std::string> app_data_dir(platform::Environment& environment);

// The application's identifier, which names its local data folder (the live-player
// component, its staging and the update's journals) and its roaming account folder.
inline constexpr const char* kLocalDataFolderName = "com.vendrel.brumel";
// LocalAppData joined with the identifier. A failure of the known folder is
// "获取用户数据目录失败：" and the system's text.
Result<std::string> local_data_dir(platform::Environment& environment);
// RoamingAppData joined with the identifier: the account's files.
Result<std::string> roaming_account_dir(platform::Environment& environment);

// app_data_dir joined with a relative `name` ("snapshots", "power-plan/profiles.json").
Result<std::string> data_file_path(platform::Environment& environment, const std::string& name);

}  // namespace kova::storage
