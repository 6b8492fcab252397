#pragma once
// The long-frame diagnostic's temporary folder, %TEMP%\Brumel\presentmon-diagnostic,
// and the files of it that are the diagnostic's own: a UTF-8 name that begins with
// "diagnostic-" and ends with ".csv" or ".etl", byte for byte. Nothing else in the
// folder is ever touched.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "measure/temp_work_folder.h"

namespace kova::measure {

bool is_diagnostic_temp_file(std::string_view name);

// The folder, created with its missing parents ("创建诊断目录失败: ..."), held for
// the run (temp_work_folder.h).
Result<TempWorkFolder> create_diagnostic_temp_folder(platform::Platform& platform);

// Deletes the left-overs of earlier runs; how many went.
Result<std::uint64_t> remove_stale_diagnostic_files(const TempWorkFolder& folder);

// How many diagnostic temporary files are still in the folder.
Result<std::uint64_t> verify_diagnostic_temp_cleanup(const TempWorkFolder& folder);

}  // namespace kova::measure
