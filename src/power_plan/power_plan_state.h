#pragma once
// The power-plan subsystem's process state: the last status a task stored, the
// running calibration's cancel flag, and the reply record every successful power-plan
// action answers with. Also the one lock that keeps the power-plan transactions apart.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/record.h"
#include "json/value.h"
#include "power_plan/library_views.h"
#include "power_plan/power_plan_documents.h"
#include "power_plan/setting_inventory.h"

namespace kova::power_plan {

inline constexpr std::uint32_t kPowerPlanStatusSchema = 6;
inline constexpr const char* kNoCalibrationRunning = "当前没有正在运行的电源计划校准";
inline constexpr const char* kCalibrationClosed =
    "自动校准暂未开放：响应测量的误报与退步检出验收尚未通过；未运行负载，未修改方案。手动方案管理仍可使用。";

struct PowerPlanStatus {
  std::uint32_t schema = kPowerPlanStatusSchema;
  PowerPlanPhase phase = PowerPlanPhase::idle;
  std::uint8_t progress_percent = 0;
  std::string progress_detail;
  std::optional<std::string> active_guid;
  std::optional<std::string> active_name;
  std::optional<std::string> source_guid;
  std::optional<PowerPlanRecommendation> recommendation;
  std::optional<json::Value> evidence;  // nothing in this system fills it
  std::string message;
  std::optional<SettingInventory> inventory;
  std::optional<CustomPlanView> custom;
  std::optional<ProfileLibraryView> profiles;

  static auto json_record() {
    using namespace json;
    using S = PowerPlanStatus;
    return record<S>("PowerPlanStatus", field("schema", &S::schema), field("phase", &S::phase),
                     field("progress_percent", &S::progress_percent), field("progress_detail", &S::progress_detail),
                     optional_field("active_guid", &S::active_guid), optional_field("active_name", &S::active_name),
                     optional_field("source_guid", &S::source_guid),
                     optional_field("recommendation", &S::recommendation), optional_field("evidence", &S::evidence),
                     field("message", &S::message), optional_field("inventory", &S::inventory),
                     optional_field("custom", &S::custom), optional_field("profiles", &S::profiles));
  }
};

// The reply form: compact JSON, all thirteen keys in order, absent values as null.
std::string serialize_power_plan_status(const PowerPlanStatus& status);
std::string calibration_phase_text(PowerPlanPhase phase);

// Shared between a calibration run and the cancel request.
using CalibrationCancelFlag = std::shared_ptr<std::atomic<bool>>;

// Registered once with the shell and shared by every power-plan task. The fields are
// private so that they only change together, under the one short lock.
class PowerPlanState {
 public:
  // Replaces the last status and the fields taken from it; ends any running calibration.
  void store_last_status(PowerPlanStatus status);
  bool is_calibration_running() const;
  // Raises the running calibration's flag, or "当前没有正在运行的电源计划校准".
  Result<void> request_calibration_cancel();

  struct Snapshot {
    std::optional<PowerPlanStatus> last_status;
    std::string progress_detail;
    PowerPlanPhase phase = PowerPlanPhase::idle;
    std::uint8_t progress_percent = 0;
    bool calibration_running = false;
  };
  // The stored fields as one consistent copy.
  Snapshot snapshot() const;
  // Runs `read` while holding the state's lock (the status view reads the active
  // scheme and the recommendation this way). `read` must not take the transaction lock.
  template <class F>
  auto with_lock(F&& read) const {
    std::lock_guard guard(mutex_);
    return read(Snapshot{last_status_, progress_detail_, phase_, progress_percent_, running_calibration_ != nullptr});
  }

 private:
  mutable std::mutex mutex_;
  std::optional<PowerPlanStatus> last_status_;
  std::string progress_detail_;
  CalibrationCancelFlag running_calibration_;
  PowerPlanPhase phase_ = PowerPlanPhase::idle;
  std::uint8_t progress_percent_ = 0;
};

// The calibration start gate: the measuring calibration is closed, so this always
// answers the closed-calibration notice and starts nothing.
Result<CalibrationCancelFlag> begin_calibration();

// Keeps the power-plan transactions (profile actions, the custom-plan save, applying
// and restoring a recommendation) one at a time in the process. Lock order: this lock
// first, then PowerPlanState's; nothing takes this lock while holding the state's.
// Start-up replays take neither.
std::mutex& power_plan_transaction_lock();

}  // namespace kova::power_plan
