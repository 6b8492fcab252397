#pragma once
// The application's own resource measurements for the life of the process: one at a
// time (the busy flag), the last report, one comparable report per window mode, the
// last error, the outcome of the timed return after a tray measurement, and the
// acceptance run's progress. Nothing of it is written to disk.
#include <cstdint>
#include <optional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "measure/resource/resource_snapshot.h"
#include "measure/resource/window_return_state.h"

namespace kova::measure {

inline constexpr const char* kMeasurementBusy = "已有资源测量正在进行，请等待完成";

struct ResourceBaselineStatus {
  bool busy = false;
  std::optional<SampleMode> mode;
  std::uint64_t revision = 0;
  std::vector<ResourceSnapshot> reports;
  std::optional<ResourceSnapshot> last_report;
  std::optional<std::string> error;
  std::optional<std::string> completion_warning;
  std::optional<std::uint64_t> return_latency_ms;
  std::optional<std::string> return_timing_error;
  std::optional<WindowReturnStatus> window_return;
  std::optional<std::string> check_progress;
  // The retired continuous hidden trace: always null.
  std::optional<bool> trace;

  static auto json_record() {
    using namespace json;
    using S = ResourceBaselineStatus;
    return record<S>("ResourceBaselineStatus", field("busy", &S::busy), optional_field("mode", &S::mode),
                     field("revision", &S::revision), field("reports", &S::reports),
                     optional_field("last_report", &S::last_report), optional_field("error", &S::error),
                     optional_field("completion_warning", &S::completion_warning),
                     optional_field("return_latency_ms", &S::return_latency_ms),
                     optional_field("return_timing_error", &S::return_timing_error),
                     optional_field("window_return", &S::window_return),
                     optional_field("check_progress", &S::check_progress), optional_field("trace", &S::trace));
  }
};

// What finish does with the return fields.
struct ReturnUntouched {};
using FinishReturn = std::variant<ReturnUntouched, std::uint64_t, std::string>;

class ResourceBaselineState {
 public:
  Result<void> begin_resource_measurement(SampleMode mode);
  void set_resource_check_progress(SampleMode mode, std::string text);
  void record_resource_measurement(const Result<ResourceSnapshot>& result);
  void finish_resource_measurement(std::optional<std::string> completion_warning, const FinishReturn& outcome);
  // Everything but "window_return", copied under the one lock.
  ResourceBaselineStatus snapshot_resource_baseline_state() const;
  std::uint64_t revision() const;

 private:
  mutable std::mutex mutex_;
  ResourceBaselineStatus state_;
};

// The status command's answer: this state, then the window return's record, never
// both locks at once.
ResourceBaselineStatus runtime_resource_baseline_status(const ResourceBaselineState& baseline,
                                                        const WindowReturnState& returns);

}  // namespace kova::measure
