#include "ipc/tweak_compare.h"

#include <atomic>
#include <exception>

#include "ipc/runtime_sidecar.h"
#include "ipc/task_failure.h"
#include "measure/presentmon/presentmon_sample_state.h"
#include "measure/presentmon/presentmon_sampling.h"
#include "tweaks/transactions.h"
#include "tweaks/tweak_comparison.h"
#include "tweaks/tweak_context.h"

namespace kova::ipc {
namespace {

// A blocking step's outcome, or the text of its abnormal end.
template <class F>
auto blocking_step(F&& step) -> std::expected<decltype(step()), std::string> {
  try {
    return step();
  } catch (...) {
    return std::unexpected(task_failure_text(std::current_exception()));
  }
}

// Holds the one comparison slot of the process until dropped.
class ComparisonClaim {
 public:
  explicit ComparisonClaim(std::atomic<bool>& flag) : flag_(flag) {
    bool expected = false;
    held_ = flag_.compare_exchange_strong(expected, true);
  }
  ~ComparisonClaim() {
    if (held_) flag_.store(false);
  }
  ComparisonClaim(const ComparisonClaim&) = delete;
  ComparisonClaim& operator=(const ComparisonClaim&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<bool>& flag_;
  bool held_ = false;
};

// One sampling step, alone among the frame measurements of the system for its length.
Result<measure::FrameSampleReport> sample_compare_frames(measure::PresentMonSampleState& sampling,
                                                         const CompareFrameSampler& sample,
                                                         const ComparisonRequest& request) {
  Result<json::Value> report = [&]() -> Result<json::Value> {
    const measure::PresentMonSampleClaim claim(sampling);
    if (!claim.held()) return fail(measure::kPresentMonSampleBusy);
    return sample(request.game_id, request.seconds);
  }();
  if (!report) return std::unexpected(report.error());
  auto read = measure::decode_frame_sample_report(*report);
  if (!read) return fail("帧性能差异结果解析失败: " + read.error().message);
  return read;
}

// How the restore after a failed step ended, as the failure's message tells it:
// nothing when it worked, else its message (or the text of its abnormal end).
std::optional<std::string> restore_after_failure(tweaks::TweakContext& context, const ComparisonRequest& request,
                                                 bool original_applied, bool& task_failed) {
  auto restored = blocking_step(
      [&] { return tweaks::compare_restore_original(context, request.tweak_id, original_applied); });
  task_failed = !restored;
  if (!restored) return restored.error();
  if (!*restored) return restored->error().message;
  return std::nullopt;
}

}  // namespace

Result<TweakComparison> compare_tweak_performance(tweaks::TweakContext& context,
                                                  measure::PresentMonSampleState& sampling,
                                                  const CompareFrameSampler& sample, const ComparisonRequest& request) {
  if (request.seconds < 5 || request.seconds > 30) return fail(measure::kSampleDurationMessage);
  const ComparisonClaim claim(context.state.comparison_running);
  if (!claim.held()) return fail(kComparisonBusy);

  auto prepared = blocking_step([&] { return tweaks::compare_prepare_tweak(context, request.tweak_id); });
  if (!prepared) return fail("差异测试准备失败: " + prepared.error());
  if (!*prepared) return std::unexpected(prepared->error());
  const bool original_applied = **prepared;

  auto baseline = sample_compare_frames(sampling, sample, request);
  if (!baseline) {
    bool task_failed = false;
    const auto restore = restore_after_failure(context, request, original_applied, task_failed);
    if (restore) return fail("基线采样失败：" + baseline.error().message + "；恢复也失败：" + *restore);
    return fail("基线采样失败：" + baseline.error().message + "；已尝试恢复操作前状态");
  }

  // A failed apply has rolled itself back; the test's own restore runs as well, so
  // the tweak is never left in between, also when the apply task itself broke.
  auto applied = blocking_step([&] { return tweaks::apply_tweak_by_id(context, request.tweak_id); });
  if (!applied || !*applied) {
    const std::string what = !applied ? "单项应用任务失败: " + applied.error()
                                      : "单项应用失败：" + applied->error().message;
    bool task_failed = false;
    const auto restore = restore_after_failure(context, request, original_applied, task_failed);
    if (task_failed) return fail(*restore);
    if (restore) return fail(what + "；恢复也失败：" + *restore);
    return fail(what + "；已恢复操作前状态");
  }

  auto second = sample_compare_frames(sampling, sample, request);

  auto restored = blocking_step(
      [&] { return tweaks::compare_restore_original(context, request.tweak_id, original_applied); });
  if (!restored) return fail("差异测试恢复任务失败: " + restored.error());
  if (!*restored) return std::unexpected(restored->error());
  if (!second) return std::unexpected(second.error());

  return TweakComparison{request.tweak_id, request.game_id, std::move(*baseline), std::move(*second), true,
                         original_applied};
}

std::vector<app::CommandSpec> tweak_compare_commands(app::ProcessServices& services) {
  return {
      // Two measurements of the game and the tweak's transactions: minutes at most,
      // on the blocking pool.
      {"tweak_compare_performance", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto id = in.required<std::string>("id");
         if (!id) return std::unexpected(id.error());
         auto game_id = in.required<std::string>("gameId");
         if (!game_id) return std::unexpected(game_id.error());
         auto seconds = in.required<std::uint8_t>("durationSeconds");
         if (!seconds) return std::unexpected(seconds.error());
         auto sampling = in.state<measure::PresentMonSampleState>("state");
         if (!sampling) return std::unexpected(sampling.error());
         auto sidecar = in.state<RuntimeSidecarState>("sidecarState");
         if (!sidecar) return std::unexpected(sidecar.error());
         RuntimeSidecarState& sidecar_state = **sidecar;
         const CompareFrameSampler sample = [&](const std::string& game, std::uint8_t secs) {
           return run_sidecar_measurement(services.platform, "sample", game, secs, sidecar_state,
                                          services.ending.get_token());
         };
         auto comparison =
             compare_tweak_performance(services.tweaks, **sampling, sample, {*id, *game_id, *seconds});
         if (!comparison) return std::unexpected(comparison.error());
         return json::encode(*comparison);
       }},
  };
}

}  // namespace kova::ipc
