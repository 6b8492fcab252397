#include "ipc/tweak_cmds.h"

#include "ipc/task_failure.h"
#include "tweaks/one_click.h"
#include "tweaks/snapshot_store.h"
#include "tweaks/transactions.h"
#include "tweaks/tweak_status.h"

namespace kova::ipc {
namespace {

using app::CommandInputs;
using app::CommandMode;
using app::CommandSpec;

}  // namespace

std::vector<CommandSpec> tweak_commands(app::ProcessServices& services) {
  tweaks::TweakContext* context = &services.tweaks;
  return {
      {"tweak_probe", CommandMode::Async,
       [context](CommandInputs& in) -> Result<json::Value> {
         auto id = in.required<std::string>("id");
         if (!id) return fail(id.error());
         return as_task("探针任务失败: ", [&]() -> Result<json::Value> {
           auto probe = tweaks::probe_tweak_by_id(*context, *id);
           if (!probe) return fail(probe.error());
           return json::Value::object({{"applied", probe->applied},
                                       {"original_value", std::move(probe->original_value)},
                                       {"current_value", std::move(probe->current_value)}});
         });
       }},
      {"tweak_apply", CommandMode::Async,
       [context](CommandInputs& in) -> Result<json::Value> {
         auto id = in.required<std::string>("id");
         if (!id) return fail(id.error());
         return as_task("优化任务失败: ", [&] { return tweaks::apply_tweak_by_id(*context, *id); });
       }},
      {"tweak_revert", CommandMode::Async,
       [context](CommandInputs& in) -> Result<json::Value> {
         auto sid = in.required<std::string>("snapshotId");
         if (!sid) return fail(sid.error());
         return as_task("回滚任务失败: ", [&]() -> Result<json::Value> {
           if (auto reverted = tweaks::revert_tweak_snapshot(*context, *sid); !reverted) return fail(reverted.error());
           return json::Value();
         });
       }},
      {"tweak_disable", CommandMode::Async,
       [context](CommandInputs& in) -> Result<json::Value> {
         auto id = in.required<std::string>("id");
         if (!id) return fail(id.error());
         auto allow = in.required<bool>("allowDefaultReset");
         if (!allow) return fail(allow.error());
         return as_task("关闭优化任务失败: ", [&] { return tweaks::disable_tweak(*context, *id, *allow); });
       }},
      // Off the dispatcher's thread: whether a finished record is stale is read from
      // its tweak, which may run a program.
      {"tweak_snapshots", CommandMode::Async,
       [context](CommandInputs&) -> Result<json::Value> {
         return as_task("恢复记录读取任务失败: ", [&]() -> Result<json::Value> {
           auto listed = tweaks::tweak_snapshots_listing(*context);
           if (!listed) return fail(listed.error());
           return json::encode(*listed);
         });
       }},
      {"tweak_list", CommandMode::Async,
       [context](CommandInputs&) -> Result<json::Value> {
         return as_task("优化项目状态读取任务失败: ",
                        [&]() -> Result<json::Value> { return json::encode(tweaks::list_tweaks(*context)); });
       }},
      {"tweak_apply_all", CommandMode::Async,
       [context](CommandInputs&) -> Result<json::Value> {
         return as_task("一键优化任务失败: ", [&] { return tweaks::apply_all_tweaks(*context); });
       }},
  };
}

}  // namespace kova::ipc
