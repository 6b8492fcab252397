/*
 * Runs a short private audio route between two chosen endpoints and turns its last counters into a
 * pass or a stated reason. The command row parses the request and hands it to the body, which goes
 * through the refusals, settles the endpoints, starts the route, waits and stops it. Refusals come
 * back as command errors, while a route that fails to start, fails to stop or does not pass comes
 * back as an ordinary result with `failure` filled. The stored status must be refreshed before the
 * check for a live user route.
 */
#include "ipc/audio_route_diagnostics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <variant>

#include "ipc/audio_route_cmds.h"
#include "ipc/audio_route_runtime.h"
#include "ipc/audio_status_json.h"
#include "ipc/task_failure.h"
#include "route/endpoint_validation.h"
#include "route/route_controller.h"
#include "route/route_recovery.h"

namespace kova::ipc {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kShortestSeconds = 2;
constexpr std::uint32_t kLongestSeconds = 15;
constexpr auto kFinishPoll = 100ms;
constexpr const char* kSelfTestStoppedByQuit = "应用正在退出，设备自检已停止，未判定兼容性";

// There is no tolerance here: a single output underflow in a 15 s run is enough to fail the test.
bool clean_counters(const audio::RouteRuntimeState& s) {
  return s.discontinuities == 0 && s.queue_overflows == 0 && s.output_underflows == 0 && s.dsp_deadline_misses == 0;
}

bool passes(const audio::RouteRuntimeState& s) {
  // A NaN peak fails the comparison, as it should.
  return s.state == "stopped" && s.frames_processed > 0 && s.captured_peak >= kSelfTestMinimumPeak &&
         !s.error_code && clean_counters(s);
}

// The user's own route, still live, refuses; an ended one is left for its owner.
Result<void> refuse_live_user_route(AudioState& state) {
  auto runtime = lock_audio_slot(state.route_runtime);
  if (!runtime) return std::unexpected(runtime.error());
  // An error while finding out whether the route is live refuses the test too, so an unknown state
  // is never taken for an idle one.
  auto live = held_route_live(**runtime);
  if (!live) return std::unexpected(live.error());
  if (*live) return fail("实时音频链路已在运行，请先停止后再执行设备自检");
  return {};
}

// Whole milliseconds, rounded down: 2,450,900,000 ns gives 2450. `since_ns` must be an earlier
// reading of the same clock, because the subtraction is unsigned and would wrap.
std::uint64_t elapsed_ms(platform::Clock& clock, std::uint64_t since_ns) {
  return (clock.monotonic_ns() - since_ns) / 1'000'000;
}

}  // namespace

// A request of 0 becomes 2, 9 stays 9 and 200 becomes 15. The explicit type widens the byte, so
// that the three arguments of the clamp agree.
std::uint32_t self_test_seconds(std::uint8_t requested) {
  return std::clamp<std::uint32_t>(requested, kShortestSeconds, kLongestSeconds);
}

std::string judge_self_test_capture(std::uint64_t frames_processed, float captured_peak,
                                    const std::optional<std::string>& error_code,
                                    const std::optional<std::string>& error_message) {
  // Tested before the peak, since a run without frames has no meaningful peak to report.
  if (frames_processed == 0)
    return "自检期间没有收到有效捕获帧；请确认声音来源播放端点仍处于活动状态并已选择正确的播放设备";
  // A peak of 0.0002 lies under the 0.0005 limit and is printed as 0.00020; with two decimals it
  // would read as 0.00. A peak of exactly the limit is not quiet, which matches the comparison in
  // `passes`.
  if (kSelfTestMinimumPeak > captured_peak) {
    char peak[64];
    std::snprintf(peak, sizeof peak, "%.5f", static_cast<double>(captured_peak));
    return std::string("自检捕获到的音频为空或接近静音（峰值 ") + peak + "）；请确认来源端点没有被静音，并重新检测设备";
  }
  if (!error_code) return "设备自检检测到断续、队列溢出、输出欠载或 DSP 超预算；不会标记为实时兼容";
  return *error_code + "：" + error_message.value_or("实时设备自检失败");
}

json::Value route_self_test_result_json(const RouteSelfTestResult& r) {
  auto optional_text = [](const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(nullptr); };
  return json::Value::object({{"passed", r.passed},
                              {"duration_ms", r.duration_ms},
                              {"snapshot", r.snapshot ? route_runtime_metrics_json(*r.snapshot) : json::Value(nullptr)},
                              {"failure", optional_text(r.failure)},
                              {"evidence_scope", r.evidence_scope}});
}

Result<RouteSelfTestResult> route_self_test_body(const RouteSelfTestRequest& request, AudioState& state) {
  platform::Platform& platform = state.platform;
  auto gate = enter_offline_gate(state);
  if (!gate) return std::unexpected(gate.error());
  const std::uint32_t seconds = self_test_seconds(request.seconds);
  // Lets go of a user route whose thread has already ended, so that the next check meets a handle
  // only while there is still something to refuse for.
  if (auto fresh = route_status_snapshot(state); !fresh) return std::unexpected(fresh.error());
  if (auto free = refuse_live_user_route(state); !free) return std::unexpected(free.error());
  if (auto acknowledged = refuse_route_recovery(
          state, "检测到上次实时路由尚未确认恢复；请先检查并恢复游戏输出路径，再执行设备自检", "");
      !acknowledged)
    return std::unexpected(acknowledged.error());

  // One probe serves both lookups and the validation, so the two endpoints are judged against the
  // same device list.
  const audio::AudioCapabilityReport probe = audio::probe_audio_endpoints(platform.audio);
  auto source = match_user_endpoint(probe, request.source_endpoint_id, "声音来源播放端点");
  if (!source) return std::unexpected(source.error());
  auto output = match_user_endpoint(probe, request.output_endpoint_id, kRouteLabelOutput);
  if (!output) return std::unexpected(output.error());
  audio::RouteConfig config;
  {
    // Held for the validation and the configuration only; the block ends before the route starts,
    // so nobody waits on this slot for the seconds of the test.
    auto route = lock_audio_slot(state.route);
    if (!route) return std::unexpected(route.error());
    if (auto valid = audio::validate_route_endpoints(**route, (*source)->id, (*output)->id, probe.endpoints); !valid)
      return fail(format_prefixed_error(valid.error()));
    // The format is optional and the sample rate is read from it below, so a source without one
    // has to stop here.
    if (!(*source)->mix_format) return fail("声音来源播放端点缺少共享格式");
    config.source_endpoint_id = (*source)->id;
    config.output_endpoint_id = (*output)->id;
    // The default processing rather than the user's current preset, which keeps personal settings
    // out of the verdict.
    config.dsp = RouteContext::default_route_dsp();
    config.buffer_hns = static_cast<std::uint64_t>(route_device_period_hns(**source, **output));
    config.sample_rate = (*source)->mix_format->sample_rate;
    config.test_signal = true;
  }

  platform::Clock& clock = platform.clock;
  // Taken before the start, so the reported duration also covers opening the devices and stopping
  // them. The deadline below is counted afresh once the route has started.
  const std::uint64_t started_ns = clock.monotonic_ns();
  RouteSelfTestResult result;
  auto started = audio::start_route(audio::route_system(platform), std::move(config));
  if (!started) {
    result.duration_ms = elapsed_ms(clock, started_ns);
    result.failure = format_prefixed_error(started.error());
    result.evidence_scope = "native_wasapi_device_self_test_start_failed";
    return result;
  }
  audio::RouteHandle route = std::move(*started);
  // Widened before the multiplication: 15 times 1,000,000,000 does not fit in 32 bits.
  const std::uint64_t deadline_ns = clock.monotonic_ns() + std::uint64_t{seconds} * 1'000'000'000;
  // The exit's audio step raises `exiting`, then waits for this test: it ends at once.
  while (clock.monotonic_ns() < deadline_ns && !audio::route_thread_finished(route) && !state.exiting.load())
    clock.sleep_for(kFinishPoll);
  // An error here drops the handle, which stops and joins the thread.
  auto last = audio::route_runtime_status(route);
  // This reading is taken before the stop so that a failing stop still has counters to show; after
  // a clean stop it is dropped in favour of the final state.
  if (!last) return fail(format_prefixed_error(last.error()));
  auto final_state = audio::stop_route(std::move(route));
  result.duration_ms = elapsed_ms(clock, started_ns);
  if (!final_state) {
    result.snapshot = std::move(*last);
    result.failure = format_prefixed_error(final_state.error());
    result.evidence_scope = "native_wasapi_device_self_test_stop_failed";
    return result;
  }
  // Tested ahead of the judgement: a run cut short after 1 of 10 seconds gets no verdict, even if
  // its counters would have passed. `passed` keeps its initial false.
  if (state.exiting.load()) {
    result.snapshot = std::move(*final_state);
    result.failure = kSelfTestStoppedByQuit;
    result.evidence_scope = "native_wasapi_device_self_test_not_passed";
    return result;
  }
  // A reference into `final_state`, so the move into the snapshot has to stay behind the last use
  // of `s`.
  const audio::RouteRuntimeState& s = *final_state;
  result.passed = passes(s);
  if (!result.passed) result.failure = judge_self_test_capture(s.frames_processed, s.captured_peak, s.error_code, s.error_message);
  result.evidence_scope =
      result.passed ? "native_wasapi_device_self_test_passed" : "native_wasapi_device_self_test_not_passed";
  result.snapshot = std::move(*final_state);
  return result;
}

app::CommandSpec audio_route_self_test_command() {
  return {"audio_route_self_test", app::CommandMode::Async, [](app::CommandInputs& in) -> Result<json::Value> {
            auto request = audio_request<RouteSelfTestRequest>(in);
            if (!request) return std::unexpected(request.error());
            auto state = in.state<AudioState>("app");
            if (!state) return std::unexpected(state.error());
            // The body captures the request and the state by reference, so it must have finished
            // before this handler returns.
            return as_task(kSelfTestTaskFailed, [&]() -> Result<json::Value> {
              auto result = route_self_test_body(*request, **state);
              if (!result) return std::unexpected(result.error());
              return route_self_test_result_json(*result);
            });
          }};
}

}  // namespace kova::ipc
