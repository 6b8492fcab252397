/*
 * Runs the recovery steps one after another on the calling thread, turns an exception into that
 * step's failure and collects the failures as prefixed texts. The status is stored after the last
 * step, which wakes whoever waits on the cell.
 */
#include "app/startup_recovery.h"

#include <exception>

namespace kova::app {
namespace {

// A step that throws counts as that step's failure; the run goes on.
Result<void> run_step(const RecoveryStep& step) {
  try {
    if (step.lock) {
      std::lock_guard lock(*step.lock);
      return step.run();
    }
    return step.run();
  } catch (const std::exception& e) {
    return fail(std::string("步骤异常终止：") + e.what());
  } catch (...) {
    return fail("步骤异常终止");
  }
}

}  // namespace

void recover_at_startup(RecoveryStatusCell& status, const std::vector<RecoveryStep>& steps,
                        const std::function<void(std::string_view)>& error_line) {
  std::vector<std::string> errors;
  for (const RecoveryStep& step : steps) {
    auto done = run_step(step);
    if (done) continue;
    std::string entry = step.prefix + done.error().message;
    error_line(entry);
    errors.push_back(std::move(entry));
  }
  if (errors.empty()) {
    status.store(static_cast<std::uint8_t>(RecoveryStatus::Passed));
    return;
  }
  status.store(static_cast<std::uint8_t>(RecoveryStatus::Failed));
  std::string summary = kRecoveryFailedSummary;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) summary += "；";
    summary += errors[i];
  }
  // Each failure already had its own line; for "A: x" and "B: y" this one ends in "A: x；B: y".
  error_line(summary);
}

}  // namespace kova::app
