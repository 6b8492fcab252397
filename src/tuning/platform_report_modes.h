#pragma once
// The platform tool modes: "--hardware-capability-report OUT" writes the machine's
// inventory as the platform baseline report; "--hardware-platform-report BASELINE
// OUT" reads a baseline report and writes the per-domain recommendation report the
// inventory's processor allows. Each returns nothing or the message the entry point
// puts in the error record; the output is written only once the whole document is
// built.
#include <string>

#include "core/result.h"
#include "platform/platform.h"
#include "tuning/offline_mode.h"

namespace kova::tuning {

// The capability report's write failure is the system's text alone.
inline constexpr OfflineModeMessages kCapabilityReportMessages = {"", "", ""};
inline constexpr OfflineModeMessages kPlatformReportMessages = {
    "读取平台基线失败: ", "解析平台基线失败: ", "写入平台报告失败: "};

Result<void> write_hardware_capability_report(platform::Platform& platform,
                                              const std::string& output_path);
Result<void> write_hardware_platform_report(platform::Platform& platform,
                                            const std::string& input_path,
                                            const std::string& output_path);

}  // namespace kova::tuning
