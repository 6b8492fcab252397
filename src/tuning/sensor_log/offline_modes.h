#pragma once
// The external sensor log tool modes: "--hardware-sensor-log-check CSV OUT" writes the
// log's preflight report; "--hardware-sensor-log-align CAPTURE CSV OUT" merges the log
// into a baseline capture (or a live session report's capture) and writes the
// completed capture, the alignment figures and its baseline report. Each returns
// nothing or the message the entry point puts in the error record.
#include <string>

#include "core/result.h"
#include "platform/files.h"
#include "tuning/offline_mode.h"
#include "tuning/sensor_log/external_log.h"

namespace kova::tuning::sensor_log {

// The readers' and the analysis's messages pass unchanged.
inline constexpr OfflineModeMessages kSensorLogCheckMessages = {"读取外部传感器 CSV 失败: ", "",
                                                                "写入传感器预检报告失败: "};
inline constexpr OfflineModeMessages kSensorLogAlignMessages = {"读取基线采样失败: ", "",
                                                                "写入传感器对齐报告失败: "};

// The CSV file read as UTF-8 text and parsed, its path as the log's source.
Result<ExternalSensorLog> read_external_sensor_csv(platform::FileSystem& files,
                                                   const std::string& csv_path);

Result<void> run_hardware_sensor_log_check(platform::FileSystem& files, const std::string& csv_path,
                                           const std::string& report_path);
Result<void> run_hardware_sensor_log_align(platform::FileSystem& files,
                                           const std::string& capture_path,
                                           const std::string& csv_path,
                                           const std::string& output_path);

}  // namespace kova::tuning::sensor_log
