// The route records as the route commands answer them, against a hand-checked golden
// file: the status after each operation, the runtime metrics and a mix format.
#include "ipc/audio_status_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "json/json.h"
#include "route/endpoint_validation.h"
#include "support/sim_test.h"

namespace kova::ipc {
namespace {

// Builds route status records by calling the route functions in sequence, turns each into JSON
// under a row name and compares the whole text with a stored file. The helpers stack: a status is
// validated from two endpoints, then taken to running, and golden_rows() branches from those two
// into the stopped, failed, recovered and non-finite cases. The rows feed both the text comparison
// and the key counts, while the last test works on the warnings of the status itself. The route
// functions change the status they are given, so the order of calls decides what a row contains.
audio::PlaybackEndpointInfo render_endpoint(const std::string& id, const std::string& name) {
  audio::PlaybackEndpointInfo e;
  e.id = id;
  e.name = name;
  e.direction = "render";
  e.state = "Active";
  e.mix_format = audio::MixFormat{48000, 2, 32, 32, "float", 3};
  e.default_period_hns = 100000;
  e.minimum_period_hns = 30000;
  return e;
}

audio::AudioRouteStatus validated() {
  const std::vector<audio::PlaybackEndpointInfo> endpoints = {render_endpoint("cable", "CABLE Input"),
                                                              render_endpoint("phones", "Headphones")};
  audio::AudioRouteStatus s;
  // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and cannot be used
  // in a function that returns one.
  EXPECT_TRUE(audio::validate_route_endpoints(s, "cable", "phones", endpoints));
  return s;
}

audio::AudioRouteStatus running() {
  audio::AudioRouteStatus s = validated();
  audio::RouteRuntimeState runtime;
  // Over the 200 blocks below this is 480 frames a block, or 10 ms at the endpoints' 48000 Hz.
  runtime.frames_processed = 96000;
  runtime.estimated_latency_ms = 21.5;
  runtime.dsp_blocks = 200;
  runtime.playback_clock.trusted = true;
  runtime.playback_clock.trusted_observations = 199;
  audio::copy_route_counters(s, runtime);
  audio::route_mark_running(s, "preset-1", std::nullopt, false);
  audio::record_route_start_detail(s, "0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b");
  return s;
}

json::Value golden_rows() {
  json::Value rows;
  rows.push("initial", audio_route_status_json(audio::initial_route_status()));
  rows.push("validated", audio_route_status_json(validated()));
  // Starts from a default-constructed status, not from initial_route_status(), so this row pins
  // what a refused validation leaves behind.
  audio::AudioRouteStatus refused;
  EXPECT_FALSE(audio::validate_route_endpoints(refused, "cable", "cable", {}));
  rows.push("validation_failed", audio_route_status_json(refused));
  rows.push("running", audio_route_status_json(running()));
  audio::AudioRouteStatus stopped = running();
  audio::route_mark_stopped(stopped, "用户已停止实时增强；原系统声音路径未被修改");
  rows.push("stopped", audio_route_status_json(stopped));
  // Stops a status that was validated but never marked running, so the row shows a stop without
  // the runtime counters that the row before it carries.
  audio::AudioRouteStatus never_ran = validated();
  audio::route_mark_stopped(never_ran, "应用退出前已停止实时音频链路");
  rows.push("stopped_before_running", audio_route_status_json(never_ran));
  audio::AudioRouteStatus failed = running();
  audio::route_mark_failed(failed, "route_thread_failed", "实时音频线程异常退出");
  rows.push("failed", audio_route_status_json(failed));
  // Goes on with the failed status. Its "failed" row was serialised before this, so the stop and
  // the acknowledgement show only in the next row.
  audio::route_mark_stopped(failed, "实时音频线程已停止");
  audio::route_manual_recovery_ack(failed);
  rows.push("recovery_acknowledged", audio_route_status_json(failed));
  audio::AudioRouteStatus no_latency = running();
  no_latency.estimated_latency_ms = std::numeric_limits<double>::quiet_NaN();
  no_latency.dsp_cpu_percent = std::numeric_limits<double>::infinity();
  rows.push("latency_not_finite", audio_route_status_json(no_latency));

  audio::RouteRuntimeState metrics;
  metrics.source_endpoint_id = "cable";
  metrics.output_endpoint_id = "phones";
  metrics.state = "running";
  metrics.mode = "active";
  metrics.runtime = "native_shared_wasapi_route_runtime";
  metrics.sample_rate = 48000;
  metrics.frames_processed = 480;
  // 0.1f is not exactly 0.1: widened to double it is about 0.100000001490116, so the golden text
  // also pins how a float is written.
  metrics.captured_peak = 0.1f;
  metrics.estimated_latency_ms = std::numeric_limits<double>::quiet_NaN();
  metrics.playback_clock.last_error = "late_block";
  rows.push("runtime_metrics", route_runtime_metrics_json(metrics));
  metrics.captured_peak = std::numeric_limits<float>::infinity();
  metrics.error_code = "device_invalidated";
  metrics.error_message = "设备已失效";
  rows.push("runtime_metrics_failed", route_runtime_metrics_json(metrics));
  // The third and fourth numbers differ here (32 and 24), while the endpoints above use 32 for
  // both, so only this row would reveal the two being swapped.
  rows.push("mix_format", audio::mix_format_json(audio::MixFormat{44100, 2, 32, 24, "integer", 3}));
  return rows;
}

std::string golden_path() {
  return (std::filesystem::path(__FILE__).parent_path() / "golden" / "audio_route_status.json").string();
}

TEST(AudioStatusJsonTest, EveryRecordMatchesTheGoldenFile) {
  const std::string pretty = json::write_pretty(golden_rows()) + "\n";
  // KOVA_UPDATE_GOLDEN=1 rewrites the file after an intended change of a record.
  if (std::getenv("KOVA_UPDATE_GOLDEN")) testing::write_host_file(golden_path(), pretty);
  // In an updating run the file has just been written from this same text, so the comparison then
  // proves nothing about the records.
  EXPECT_EQ(pretty, testing::read_host_file(golden_path()));
}

TEST(AudioStatusJsonTest, EachRecordWritesEveryKeyAlways) {
  const json::Value rows = golden_rows();
  for (const json::Member& row : *rows.as_object()) {
    // Both metrics rows share the prefix and so the count of 25. A field added to or dropped from
    // a record needs its number changed here as well as a new golden file.
    const std::size_t expected = row.key == "mix_format" ? 6u : row.key.starts_with("runtime_metrics") ? 25u : 37u;
    EXPECT_EQ(row.value.size(), expected) << row.key;
    EXPECT_EQ(row.value.find("playback_clock") ? row.value.find("playback_clock")->size() : 7u, 7u) << row.key;
  }
  // As written: what is not finite reads back as null.
  const json::Value written = *json::parse(json::write_compact(*rows.find("latency_not_finite")));
  EXPECT_TRUE(written.find("estimated_latency_ms")->is_null());
  EXPECT_TRUE(written.find("dsp_cpu_percent")->is_null());
}

TEST(AudioStatusJsonTest, StopAfterStopKeepsTheNewestSixteenWarnings) {
  audio::AudioRouteStatus s = running();
  // running() already carries three warnings, so 17 stops make 20. Keeping 16 drops the oldest
  // four: those three and "停止 1".
  for (int i = 1; i <= 17; ++i) audio::route_mark_stopped(s, "停止 " + std::to_string(i));
  ASSERT_EQ(s.warnings.size(), 16u);
  EXPECT_EQ(s.warnings.front(), "停止 2");
  EXPECT_EQ(s.warnings.back(), "停止 17");
  // Two stops in a row still add a note each.
  audio::AudioRouteStatus twice = running();
  audio::route_mark_stopped(twice, "一");
  audio::route_mark_stopped(twice, "二");
  EXPECT_EQ(twice.warnings.size(), 5u);
}

}  // namespace
}  // namespace kova::ipc
