#include "app/startup_recovery_steps.h"

#include "app/startup_log.h"
#include "app/startup_sweep.h"
#include "app/stderr_line.h"
#include "ipc/audio_state.h"
#include "library/recording_delete.h"
#include "library/recording_finish.h"
#include "games/library/game_library_commands.h"
#include "games/memory/background_priority_journal.h"
#include "games/probes/cpu_probe_journal.h"
#include "games/probes/game_gpu_probe.h"
#include "games/probes/game_io_priority_probe.h"
#include "games/probes/game_thread_probe.h"
#include "games/probes/process_priority_probe.h"
#include "msi/msi_journal.h"
#include "power_plan/calibration_replay.h"
#include "power_plan/hidden_attributes.h"
#include "storage/data_folder.h"
#include "tuning/intel_vav_transaction/vav_journals.h"
#include "tuning/power_limit/application_restore.h"
#include "tuning/power_limit/register_journal_replay.h"
#include "tuning/intel_voltage_transaction/replay.h"
#include "tuning/ratio_probe.h"
#include "tweaks/measured/timer_precision.h"
#include "update/component_switch_journal.h"

namespace kova::app {

std::vector<RecoveryStep> startup_recovery_steps(std::shared_ptr<ProcessServices> services) {
  return {
      {"计时器精度启动重应用失败: ", nullptr,
       [services]() -> Result<void> {
         auto reapplied = tweaks::reapply_timer_at_startup(services->tweaks);
         if (!reapplied) return std::unexpected(reapplied.error());
         return {};
       }},
      // The step holds runtime_write_lock itself: the replay takes the guard as proof.
      {"CPU 调度探针恢复日志处理失败: ", nullptr,
       [services]() -> Result<void> {
         auto context =
             games::games_context(services->platform, services->writer, services->games_state);
         const games::probes::RuntimeWriteGuard held(services->games_state.runtime_write_lock);
         return games::probes::restore_cpu_probe_journal(context, held);
       }},
      {"进程优先级探针恢复日志处理失败: ", nullptr,
       [services]() -> Result<void> {
         const games::probes::RuntimeWriteGuard held(services->games_state.runtime_write_lock);
         return games::probes::restore_process_priority_probe_journal(services->platform, held);
       }},
      {"I/O 优先级探针恢复日志处理失败: ", nullptr,
       [services]() -> Result<void> {
         auto context =
             games::games_context(services->platform, services->writer, services->games_state);
         const games::probes::RuntimeWriteGuard held(services->games_state.runtime_write_lock);
         return games::probes::restore_io_priority_probe_journal(context, held);
       }},
      {"GPU 调度探针恢复日志处理失败: ", nullptr,
       [services]() -> Result<void> {
         const games::probes::RuntimeWriteGuard held(services->games_state.runtime_write_lock);
         return games::probes::restore_gpu_probe_journal(services->platform, held);
       }},
      {"线程优先级探针恢复日志处理失败: ", nullptr,
       [services]() -> Result<void> {
         const games::probes::RuntimeWriteGuard held(services->games_state.runtime_write_lock);
         return games::probes::restore_thread_probe_journal(services->platform, held);
       }},
      // Takes hardware_write_lock itself: it first checks for a protected game.
      {"Intel Vav2 游戏会话恢复日志处理失败: ", nullptr,
       [services]() -> Result<void> {
         return tuning::vav::recover_vav_game_session(services->platform,
                                                      services->hardware_write_lock);
       }},
      {"Intel Vav2 探针恢复日志处理失败: ", nullptr,
       [services]() -> Result<void> {
         const tuning::HardwareWriteGuard held(services->hardware_write_lock.mutex);
         return tuning::vav::replay_vav_journals(services->platform, held);
       }},
      // Loads the record first, then takes hardware_write_lock itself.
      {"Intel PL1 应用恢复日志处理失败: ", nullptr,
       [services]() -> Result<void> {
         return tuning::power_limit::recover_pl1_application(
             services->platform, services->hardware_write_lock, write_stderr_line);
       }},
      {"Intel PL2 应用恢复日志处理失败: ", nullptr,
       [services]() -> Result<void> {
         const tuning::HardwareWriteGuard held(services->hardware_write_lock.mutex);
         return tuning::power_limit::recover_pl2_application(services->platform, held,
                                                             write_stderr_line);
       }},
      {"Intel 功耗探针恢复日志处理失败: ", nullptr,
       [services]() -> Result<void> {
         const tuning::HardwareWriteGuard held(services->hardware_write_lock.mutex);
         return tuning::power_limit::recover_power_limit_probe_journal(services->platform, held);
       }},
      // Writes nothing, so it holds no lock: a legacy ratio journal is only reported.
      {"Intel 倍率探针恢复日志处理失败: ", nullptr,
       [services]() -> Result<void> {
         platform::Platform& p = services->platform;
         return tuning::recover_legacy_ratio_journal(p.environment, p.files);
       }},
      // The last Intel step; the replay takes hardware_write_lock itself.
      {"Intel 负压探针恢复日志处理失败: ", nullptr,
       [services]() -> Result<void> {
         return tuning::voltage::recover_voltage_journal(services->platform, services->hardware_write_lock);
       }},
      {"电源计划校准恢复日志处理失败: ", nullptr,
       [services]() -> Result<void> {
         platform::Platform& p = services->platform;
         return power_plan::replay_calibration_journal(
             {p.power, {p.files, p.environment, services->writer}, p.random});
       }},
      {"电源设置隐藏属性恢复日志处理失败: ", nullptr,
       [services]() -> Result<void> {
         platform::Platform& p = services->platform;
         return power_plan::restore_hidden_attributes_at_startup(
             {p.power, p.files, p.environment, services->writer});
       }},
      // A component switch a crash cut short between its renames: the old component
      // goes back before anything may start it.
      {"组件切换恢复日志处理失败: ", nullptr,
       [services]() -> Result<void> {
         platform::Platform& p = services->platform;
         return update::recover_component_switch({p.environment, p.files, p.directories, p.clock});
       }},
      // A revert a stop cut short is finished once; one that fails again goes back to
      // the user (its record says so in the MSI list) and holds up nothing else.
      {"MSI 恢复日志处理失败: ", nullptr,
       [services]() -> Result<void> {
         msi::MsiContext context{services->platform, services->writer};
         auto unfinished = msi::finish_unfinished_msi_reverts(context);
         if (!unfinished) return std::unexpected(unfinished.error());
         for (const std::string& report : *unfinished) {
           write_stderr_line(kMsiRevertNotFinishedLine + report);
           write_startup_checkpoint(services->platform, kMsiRevertNotFinishedTag);
         }
         return {};
       }},
      {"游戏移除收尾失败: ", nullptr,
       [services]() -> Result<void> {
         auto context =
             games::games_context(services->platform, services->writer, services->games_state);
         return games::finish_interrupted_game_removes(context);
       }},
      // Memory priorities a cleanup lowered before its process ended: back where the
      // process still runs, the journal gone where it has ended.
      {"后台内存优先级恢复日志处理失败: ", &services->games_state.memory_cleanup_lock,
       [services]() -> Result<void> {
         auto context =
             games::games_context(services->platform, services->writer, services->games_state);
         return games::memory::recover_background_memory_priorities(context);
       }},
      // A recording delete cut short leaves its metadata alone, or an empty folder.
      {"录音删除收尾失败: ", nullptr,
       [services]() -> Result<void> {
         platform::Platform& p = services->platform;
         auto finished = audio::finish_interrupted_recording_deletes({p.files, p.directories},
                                                                     ipc::known_recording_roots(p));
         if (!finished) return fail(ipc::format_prefixed_error(finished.error()));
         return {};
       }},
      // A recording sealed just before its process ended gets the final metadata its
      // checkpoint lacks.
      {"录音封口收尾失败: ", nullptr,
       [services]() -> Result<void> {
         platform::Platform& p = services->platform;
         auto finished = audio::finish_sealed_recordings({p.files, p.directories, p.random, p.processes},
                                                         ipc::known_recording_roots(p));
         if (!finished) return fail(ipc::format_prefixed_error(finished.error()));
         return {};
       }},
      // Last, so the steps before it leave no temporary of their own unswept.
      {"临时文件清理失败: ", nullptr,
       [services]() -> Result<void> { return sweep_ended_writers(services->platform); }},
  };
}

}  // namespace kova::app
