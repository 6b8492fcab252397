#pragma once
// The baseline tool modes: "--hardware-baseline-analyze CAPTURE OUT" writes the
// capture's baseline report, "--hardware-baseline-compare REPORTS OUT" the
// repeatability report of a JSON array of baseline reports. Each returns nothing or
// the message the entry point puts in the error record.
#include <string>

#include "core/result.h"
#include "platform/files.h"
#include "tuning/offline_mode.h"

namespace kova::tuning::baseline {

inline constexpr OfflineModeMessages kBaselineAnalyzeMessages = {
    "读取基线输入失败: ", "解析基线输入失败: ", "写入基线报告失败: "};
inline constexpr OfflineModeMessages kBaselineCompareMessages = {
    "读取基线报告集合失败: ", "解析基线报告集合失败: ", "写入重复性报告失败: "};

Result<void> run_hardware_baseline_analyze(platform::FileSystem& files,
                                           const std::string& input_path,
                                           const std::string& output_path);
Result<void> run_hardware_baseline_compare(platform::FileSystem& files,
                                           const std::string& input_path,
                                           const std::string& output_path);

}  // namespace kova::tuning::baseline
