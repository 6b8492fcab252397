#include "power_plan/power_plan_state.h"

namespace kova::power_plan {

std::string serialize_power_plan_status(const PowerPlanStatus& status) { return json::to_compact(status); }

std::string calibration_phase_text(PowerPlanPhase phase) {
  switch (phase) {
    case PowerPlanPhase::idle:
      return "等待开始响应校准";
    case PowerPlanPhase::discovering:
    case PowerPlanPhase::measuring_baseline:
    case PowerPlanPhase::measuring_candidates:
    case PowerPlanPhase::restoring:
      return "电源计划校准进行中";
    case PowerPlanPhase::ready_to_apply:
      return "校准已完成，等待用户确认应用";
    case PowerPlanPhase::applied:
      return "推荐电源方案正在生效";
    case PowerPlanPhase::failed:
      return "校准失败，未应用推荐方案";
    case PowerPlanPhase::cancelled:
      return "校准已取消，原方案已恢复";
  }
  return "等待开始响应校准";
}

void PowerPlanState::store_last_status(PowerPlanStatus status) {
  std::lock_guard guard(mutex_);
  phase_ = status.phase;
  progress_percent_ = status.progress_percent;
  progress_detail_ = status.progress_detail;
  last_status_ = std::move(status);
  running_calibration_.reset();
}

bool PowerPlanState::is_calibration_running() const {
  std::lock_guard guard(mutex_);
  return running_calibration_ != nullptr;
}

Result<void> PowerPlanState::request_calibration_cancel() {
  std::lock_guard guard(mutex_);
  if (!running_calibration_) return fail(kNoCalibrationRunning);
  running_calibration_->store(true);
  return {};
}

PowerPlanState::Snapshot PowerPlanState::snapshot() const {
  return with_lock([](Snapshot copy) { return copy; });
}

Result<CalibrationCancelFlag> begin_calibration() { return fail(kCalibrationClosed); }

std::mutex& power_plan_transaction_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace kova::power_plan
