#include "measure/resource/resource_baseline_state.h"

#include <algorithm>

namespace kova::measure {

Result<void> ResourceBaselineState::begin_resource_measurement(SampleMode mode) {
  std::lock_guard lock(mutex_);
  if (state_.busy) return fail(kMeasurementBusy);
  state_.busy = true;
  state_.mode = mode;
  state_.error.reset();
  state_.completion_warning.reset();
  if (mode == SampleMode::Tray) {
    state_.return_latency_ms.reset();
    state_.return_timing_error.reset();
  }
  ++state_.revision;
  return {};
}

void ResourceBaselineState::set_resource_check_progress(SampleMode mode, std::string text) {
  std::lock_guard lock(mutex_);
  state_.mode = mode;
  state_.check_progress = std::move(text);
  ++state_.revision;
}

void ResourceBaselineState::record_resource_measurement(const Result<ResourceSnapshot>& result) {
  std::lock_guard lock(mutex_);
  ++state_.revision;
  if (!result) {
    state_.error = result.error().message;
    return;
  }
  if (result->context && result->context->comparison_eligible) {
    const SampleMode mode = result->context->mode;
    std::erase_if(state_.reports, [mode](const ResourceSnapshot& r) { return r.context && r.context->mode == mode; });
    state_.reports.push_back(*result);
  }
  state_.last_report = *result;
  state_.error.reset();
}

void ResourceBaselineState::finish_resource_measurement(std::optional<std::string> completion_warning,
                                                        const FinishReturn& outcome) {
  std::lock_guard lock(mutex_);
  state_.completion_warning = std::move(completion_warning);
  if (const auto* ms = std::get_if<std::uint64_t>(&outcome)) state_.return_latency_ms = *ms;
  if (const auto* text = std::get_if<std::string>(&outcome)) state_.return_timing_error = *text;
  state_.busy = false;
  state_.check_progress.reset();
  ++state_.revision;
}

ResourceBaselineStatus ResourceBaselineState::snapshot_resource_baseline_state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::uint64_t ResourceBaselineState::revision() const {
  std::lock_guard lock(mutex_);
  return state_.revision;
}

ResourceBaselineStatus runtime_resource_baseline_status(const ResourceBaselineState& baseline,
                                                        const WindowReturnState& returns) {
  ResourceBaselineStatus status = baseline.snapshot_resource_baseline_state();
  status.window_return = returns.snapshot();
  return status;
}

}  // namespace kova::measure
