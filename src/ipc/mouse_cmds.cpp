#include "ipc/mouse_cmds.h"

#include <atomic>
#include <memory>

#include "ipc/task_failure.h"
#include "json/json.h"
#include "measure/mouse/mouse_polling.h"

namespace kova::ipc {
namespace {

// Says kMaxMouseDurationMs.
constexpr const char* kDurationOutOfRange = "鼠标采样时长超出范围: durationMs 最大为 60000";
constexpr const char* kMeasurementRunning = "鼠标采样正在进行中";

// Held while one measurement runs; a second one is refused instead of queued.
class RunningMeasurement {
 public:
  explicit RunningMeasurement(std::atomic<bool>& running) : running_(running) {
    held_ = !running_.exchange(true);
  }
  RunningMeasurement(const RunningMeasurement&) = delete;
  RunningMeasurement& operator=(const RunningMeasurement&) = delete;
  ~RunningMeasurement() {
    if (held_) running_ = false;
  }
  bool held() const { return held_; }

 private:
  std::atomic<bool>& running_;
  bool held_ = false;
};

}  // namespace

std::vector<app::CommandSpec> mouse_commands(app::ProcessServices& services) {
  auto running = std::make_shared<std::atomic<bool>>(false);
  return {
      // It waits for the whole measurement: it runs on the blocking pool.
      {"measure_mouse_hz", app::CommandMode::Async,
       [&services, running](app::CommandInputs& in) -> Result<json::Value> {
         auto duration = in.optional<std::uint32_t>("durationMs");
         if (!duration) return std::unexpected(duration.error());
         const std::uint32_t duration_ms = duration->value_or(measure::kDefaultMouseDurationMs);
         if (duration_ms > measure::kMaxMouseDurationMs) return fail(kDurationOutOfRange);
         const RunningMeasurement slot(*running);
         if (!slot.held()) return fail(kMeasurementRunning);
         return as_task("鼠标采样任务失败: ", [&]() -> Result<json::Value> {
           auto report =
               measure::measure_mouse_polling(services.platform, duration_ms, services.ending.get_token());
           if (!report) return std::unexpected(report.error());
           return measure::serialize_mouse_report(*report);
         });
       }},
  };
}

}  // namespace kova::ipc
