#include "ipc/power_plan_cmds.h"

#include <memory>
#include <string>
#include <string_view>

#include "games/cpu_sets/cpu_set_reader.h"
#include "ipc/task_failure.h"
#include "power_plan/power_plan_request.h"
#include "power_plan/power_plan_tasks.h"
#include "power_plan/status_view.h"

namespace kova::ipc {
namespace {

using power_plan::PowerPlanAction;
using power_plan::PowerPlanContext;
using power_plan::PowerPlanRequest;
using power_plan::PowerPlanState;
using power_plan::PowerPlanStatus;

Result<json::Value> status_answer(Result<PowerPlanStatus> status) {
  if (!status) return std::unexpected(std::move(status.error()));
  return json::encode(*status);
}

// A blocking action answers the status it ends with; one that ends abnormally answers
// with its own prefix and the failure's text.
template <class F>
Result<json::Value> status_task(std::string_view prefix, F&& body) {
  return as_task(prefix, [&] { return status_answer(body()); });
}

Result<json::Value> set_visibility(app::ProcessServices& services, const PowerPlanContext& context,
                                   const PowerPlanState& state, const PowerPlanRequest& request) {
  if (!request.setting_subgroup) return fail("缺少设置子组");
  if (!request.setting_guid) return fail("缺少设置 GUID");
  if (!request.setting_hidden) return fail("缺少隐藏状态");
  platform::Platform& p = services.platform;
  if (auto changed = power_plan::set_setting_visibility({p.power, p.files, p.environment, services.writer},
                                                        services.power_attributes_lock, *request.setting_subgroup,
                                                        *request.setting_guid, *request.setting_hidden);
      !changed) {
    return std::unexpected(std::move(changed.error()));
  }
  return status_answer(power_plan::read_power_plan_status(context.library, state));
}

Result<json::Value> run_request(app::ProcessServices& services, PowerPlanState& state, PowerPlanRequest request) {
  platform::Platform& p = services.platform;
  const PowerPlanContext context{{p.power, {p.files, p.environment, services.writer}, p.random},
                                 [&p]() -> Result<std::uint64_t> {
                                   auto topology = games::read_cpu_set_topology(p.cpu_sets);
                                   if (!topology) return std::unexpected(std::move(topology.error()));
                                   return topology->efficiency_classes.size();
                                 }};
  switch (request.action) {
    case PowerPlanAction::status:
      return status_answer(power_plan::read_power_plan_status(context.library, state));
    case PowerPlanAction::inspect_settings:
      return status_task("电源设置读取失败: ", [&] { return power_plan::inspect_settings_task(context, state); });
    case PowerPlanAction::manage_profiles:
      return status_task("方案管理任务失败: ", [&] {
        return power_plan::manage_profiles_task(context, state, std::move(request.profile));
      });
    case PowerPlanAction::save_custom:
      return status_task("自定义方案任务失败: ", [&] {
        return power_plan::save_custom_task(context, state, request.source_guid, request.edits);
      });
    case PowerPlanAction::start_calibration: {
      auto started = power_plan::begin_calibration();
      if (!started) return std::unexpected(std::move(started.error()));
      return status_answer(power_plan::read_power_plan_status(context.library, state));
    }
    case PowerPlanAction::cancel_calibration:
      if (auto cancelled = state.request_calibration_cancel(); !cancelled) {
        return std::unexpected(std::move(cancelled.error()));
      }
      return status_answer(power_plan::read_power_plan_status(context.library, state));
    case PowerPlanAction::apply_recommendation:
      if (state.is_calibration_running()) return fail("校准运行中，不能应用方案");
      return status_task("应用电源计划任务失败: ", [&] { return power_plan::apply_recommendation_task(context, state); });
    case PowerPlanAction::restore:
      if (state.is_calibration_running()) return fail("校准运行中，请使用取消并恢复");
      return status_task("恢复电源计划任务失败: ", [&] { return power_plan::restore_task(context, state); });
    case PowerPlanAction::set_setting_visibility:
      return set_visibility(services, context, state, request);
  }
  return fail("未知电源计划操作");
}

}  // namespace

std::vector<app::CommandSpec> power_plan_commands(app::ProcessServices& services) {
  return {
      {"power_plan", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto request = in.required<PowerPlanRequest>("request");
         if (!request) return std::unexpected(request.error());
         auto state = in.state<PowerPlanState>("state");
         if (!state) return std::unexpected(state.error());
         return run_request(services, **state, std::move(*request));
       }},
  };
}

}  // namespace kova::ipc
