#pragma once
// Joins a stability run's workload report and its baseline report into one verdict:
// twelve fixed rules, each adding at most one issue, then a status and a score. A
// pure function (the session replay runs it as well as the evaluate mode), and a
// verdict of rejected or insufficient data is still a success of the mode.
#include <string>

#include "core/result.h"
#include "platform/files.h"
#include "tuning/offline_mode.h"
#include "tuning/stability_records.h"

namespace kova::tuning {

StabilityEvaluationReport evaluate_stability(StabilityEvaluationInput input);

inline constexpr OfflineModeMessages kStabilityEvaluateMessages = {
    "读取稳定性联合输入失败: ", "解析稳定性联合输入失败: ", "写入稳定性联合报告失败: "};

// "--hardware-stability-evaluate IN OUT".
Result<void> run_hardware_stability_evaluate(platform::FileSystem& files,
                                             const std::string& input_path,
                                             const std::string& output_path);

}  // namespace kova::tuning
