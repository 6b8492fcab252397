/*
 * Builds the report of one sampling from a capture's statistics and converts it to and from JSON.
 * The build step is where a sample is judged; the readers decode a report without repeating that
 * check. Writers and readers share the field list in json_record, so a change there alters both
 * directions.
 */
#include "measure/frame_sample_report.h"

#include <cmath>

#include "json/json.h"
#include "measure/capture_frame_stats.h"
#include "measure/sorted_json.h"

namespace kova::measure {

Result<FrameSampleReport> build_frame_sample_report(std::string game_id, std::string game_name, std::uint32_t pid,
                                                    std::uint8_t requested_seconds, CaptureFrameStats stats) {
  const std::uint64_t n = stats.frame_count;
  const double median = stats.frame_time.median;
  // 29 frames are refused and 30 accepted. The negated comparison also refuses a NaN median, which
  // "median <= 0" would let through.
  if (n < kMinimumFrameSamples || !(median > 0))
    return fail("有效帧样本不足：官方 ETW 仅返回 " + std::to_string(n) + " 帧，结果已作废");
  // The warm-up time and metric source are not set below and keep the defaults of the struct.
  FrameSampleReport report;
  report.game_id = std::move(game_id);
  report.game_name = std::move(game_name);
  report.pid = pid;
  report.requested_seconds = requested_seconds;
  report.sample_count = n;
  report.median_frame_ms = median;
  report.iqr_frame_ms = stats.frame_time.iqr;
  report.p99_frame_ms = stats.frame_time.p99;
  report.p999_frame_ms = stats.frame_time.p99_9;
  report.max_frame_ms = stats.frame_time.max;
  report.median_fps = std::isfinite(median) ? 1000.0 / median : 0.0;
  report.fps_1pct_low = stats.fps_1pct_low;
  report.fps_01pct_low = stats.fps_01pct_low;
  return report;
}

json::Value encode_frame_sample_report(const FrameSampleReport& report) {
  // Here "fps_01pct_low" comes before "game_id", while the text writers below start with
  // "game_id".
  return with_sorted_keys(json::encode(report));
}

std::string write_frame_sample_report_compact(const FrameSampleReport& report) { return json::to_compact(report); }

std::string write_frame_sample_report_pretty(const FrameSampleReport& report) { return json::to_pretty(report); }

Result<FrameSampleReport> decode_frame_sample_report(const json::Value& value) {
  return json::decode<FrameSampleReport>(value);
}

Result<FrameSampleReport> deserialize_frame_sample_report(std::string_view text) {
  return json::decode_text<FrameSampleReport>(text);
}

}  // namespace kova::measure
