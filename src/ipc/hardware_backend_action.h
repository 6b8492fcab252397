#pragma once
// `hardware_tuning_sensor_backend_action`: of its twenty actions three still do work.
// The cancel of a CPU voltage pre-screen answers at once, whatever else holds; the
// PL1 and PL2 restores start only while no voltage journal waits and once start-up
// recovery has passed, and run inside the command's own task. Every other action
// answers the paused message once its argument decoded in full.
#include <cstdint>
#include <functional>
#include <string>

#include "app/dispatcher.h"
#include "app/process_services.h"
#include "core/result.h"
#include "ipc/sensor_backend_action.h"
#include "json/value.h"

namespace kova::ipc {

inline constexpr const char* kVoltageJournalBlocksRestore =
    "电压事务正在运行或恢复日志尚未处理，拒绝开始另一硬件操作";
inline constexpr const char* kRestoreAfterFailedRecovery =
    "启动恢复未通过，硬件写入已安全关闭；请重新启动工具并检查恢复日志";
inline constexpr const char* kRestoreBeforeRecoveryEnded =
    "启动恢复尚未完成，请稍候再执行硬件测试或应用";
inline constexpr const char* kPl2RestoreTaskFailed = "Intel PL2 恢复任务失败: ";
inline constexpr const char* kPl1RestoreTaskFailed = "Intel PL1 恢复任务失败: ";

// What the live actions reach of the power-limit and voltage code. The desktop hands
// the real operations (`backend_action_hardware`); a test may hand stand-ins.
struct BackendActionHardware {
  std::function<std::string()> cancel_voltage_search;
  std::function<bool()> voltage_journal_pending;
  std::function<Result<std::string>()> restore_pl1_original;
  std::function<Result<std::string>()> restore_pl2_original;
};

BackendActionHardware backend_action_hardware(app::ProcessServices& services);

// One decoded action with the start-up recovery's status byte (0 running, 1 passed,
// 2 failed): its message as a JSON string, or the failure text.
Result<json::Value> run_sensor_backend_action(const SensorBackendAction& action,
                                              std::uint8_t startup_status,
                                              const BackendActionHardware& hardware);

// The command's row: reads "action", then the start-up recovery state.
app::CommandSpec sensor_backend_action_command(BackendActionHardware hardware);

}  // namespace kova::ipc
