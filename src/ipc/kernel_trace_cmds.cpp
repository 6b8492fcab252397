#include "ipc/kernel_trace_cmds.h"

#include <cstdint>
#include <memory>

#include "ipc/task_failure.h"
#include "measure/trace/etw_dpc.h"

namespace kova::ipc {
namespace {

constexpr std::uint64_t kDefaultDpcIsrSeconds = 10;

}  // namespace

std::vector<app::CommandSpec> kernel_trace_commands(app::ProcessServices& services) {
  // The process's one DPC/ISR collection lives as long as the command table.
  auto trace = std::make_shared<measure::DpcIsrTrace>();
  return {
      {"measure_dpc_isr", app::CommandMode::Async,
       [&services, trace](app::CommandInputs& in) -> Result<json::Value> {
         auto seconds = in.optional<std::uint64_t>("durationS");
         if (!seconds) return std::unexpected(seconds.error());
         return as_task("DPC/ISR 采集任务失败: ", [&]() -> Result<json::Value> {
           auto report = measure::measure_dpc_isr_run(services.platform, *trace,
                                                      seconds->value_or(kDefaultDpcIsrSeconds),
                                                      services.ending.get_token());
           if (!report) return std::unexpected(report.error());
           return measure::serialize_dpc_isr_report(*report);
         });
       }},
      // A page reloaded while a run goes on follows it here and shows its outcome.
      {"dpc_isr_status", app::CommandMode::Sync,
       [trace](app::CommandInputs&) -> Result<json::Value> { return json::encode(measure::dpc_isr_status(*trace)); }},
  };
}

}  // namespace kova::ipc
