#include "tuning/sensor_log/offline_modes.h"

#include <utility>

#include "core/text.h"
#include "json/error.h"
#include "tuning/baseline/analysis.h"
#include "tuning/live_session_capture.h"
#include "tuning/sensor_log/alignment.h"
#include "tuning/sensor_log/preflight.h"

namespace kova::tuning::sensor_log {
namespace {

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// A baseline capture, else the capture of a live session report; when neither reads,
// both readers' messages.
Result<baseline::BaselineCapture> read_capture_document(std::string_view bytes) {
  auto capture = baseline::deserialize_baseline_capture(bytes);
  if (capture) return capture;
  auto live = capture_of_live_session_report(bytes);
  if (live) return live;
  return fail("解析采样报告失败（基线: " + json::error_into_message(capture.error()) +
              "; 实时报告: " + json::error_into_message(live.error()) + "）");
}

}  // namespace

Result<ExternalSensorLog> read_external_sensor_csv(platform::FileSystem& files,
                                                   const std::string& csv_path) {
  return read_offline_input(files, kSensorLogCheckMessages, csv_path,
                            [&](std::string_view text) -> Result<ExternalSensorLog> {
                              if (!text::is_valid_utf8(text))
                                return fail(std::string(kSensorLogCheckMessages.read) + kNotUtf8);
                              return parse_external_sensor_csv(text, csv_path);
                            });
}

Result<void> run_hardware_sensor_log_check(platform::FileSystem& files, const std::string& csv_path,
                                           const std::string& report_path) {
  auto log = read_external_sensor_csv(files, csv_path);
  if (!log) return std::unexpected(std::move(log.error()));
  auto report = preflight_external_sensor_log(*log);
  if (!report) return std::unexpected(std::move(report.error()));
  return write_offline_output(files, kSensorLogCheckMessages, report_path, json::encode(*report));
}

Result<void> run_hardware_sensor_log_align(platform::FileSystem& files,
                                           const std::string& capture_path,
                                           const std::string& csv_path,
                                           const std::string& output_path) {
  auto capture =
      read_offline_input(files, kSensorLogAlignMessages, capture_path, read_capture_document);
  if (!capture) return std::unexpected(std::move(capture.error()));
  auto log = read_external_sensor_csv(files, csv_path);
  if (!log) return std::unexpected(std::move(log.error()));
  auto aligned =
      align_external_sensor_log(std::move(*capture), *log, SENSOR_LOG_ALIGNMENT_TOLERANCE_MS);
  if (!aligned) return std::unexpected(std::move(aligned.error()));
  auto report = baseline::analyze_baseline(aligned->capture);
  if (!report) return std::unexpected(std::move(report.error()));
  const SensorLogAlignmentDocument document{std::move(aligned->capture),
                                            std::move(aligned->alignment), std::move(*report)};
  return write_offline_output(files, kSensorLogAlignMessages, output_path, json::encode(document));
}

}  // namespace kova::tuning::sensor_log
