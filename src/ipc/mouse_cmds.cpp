#include "ipc/mouse_cmds.h"

#include "ipc/task_failure.h"
#include "json/json.h"
#include "measure/mouse/mouse_polling.h"

namespace kova::ipc {

std::vector<app::CommandSpec> mouse_commands(app::ProcessServices& services) {
  return {
      // It waits for the whole measurement: it runs on the blocking pool.
      {"measure_mouse_hz", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto duration = in.optional<std::uint32_t>("durationMs");
         if (!duration) return std::unexpected(duration.error());
         return as_task("鼠标采样任务失败: ", [&]() -> Result<json::Value> {
           auto report = measure::measure_mouse_polling(
               services.platform, duration->value_or(measure::kDefaultMouseDurationMs));
           if (!report) return std::unexpected(report.error());
           return measure::serialize_mouse_report(*report);
         });
       }},
  };
}

}  // namespace kova::ipc
