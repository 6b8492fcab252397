/*
 * Puts back what the governor changed, kind by kind, and gathers the failures into one message
 * instead of stopping at the first. The exit path raises the mark, takes the governor's lock and
 * then runs the restores, which keeps the lock order of governor first, runtime writes second.
 */
#include "games/resident/restore_all.h"

#include <string>
#include <vector>


namespace kova::games::resident {
namespace {

// Messages "a" and "b" become "a; b"; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& messages) {
  std::string out;
  for (const std::string& m : messages) {
    if (!out.empty()) out += "; ";
    out += m;
  }
  return out;
}

void keep_failure(std::vector<std::string>& messages, const Result<void>& outcome) {
  if (!outcome) messages.push_back(outcome.error().message);
}

// The GPU kind: every tracked process, then the journal; the kind's remembered
// error goes once nothing of it failed.
void restore_gpu_priority(RuntimeGovernor& governor, const GovernorGuard& held, std::mutex& runtime_write_lock,
                          std::vector<std::string>& messages) {
  std::vector<std::string> gpu;
  {
    // The GPU calls need the write lock already held, while the other restores take it themselves.
    // Still holding it at the hot thread restore would lock the same std::mutex twice on one
    // thread.
    const RuntimeWriteGuard writing(runtime_write_lock);
    for (const GpuTrackedProcess& p : governor.gpu_tracked_processes(held)) {
      auto released = governor.release_gpu_priority_instance(held, writing, p);
      if (!released) gpu.push_back(p.image_path + "(" + std::to_string(p.pid) + "): " + released.error().message);
    }
    keep_failure(gpu, governor.restore_gpu_priority_journal(writing));
  }
  // The separate list shows whether the GPU kind itself failed; `messages` may already hold
  // failures of earlier kinds.
  if (gpu.empty())
    governor.clear_gpu_priority_error(held);
  else
    messages.push_back(joined(gpu));
}

}  // namespace

Result<void> restore_all_runtime_policies(RuntimeGovernor& governor, const GovernorGuard& held,
                                          std::mutex& runtime_write_lock) {
  std::vector<std::string> messages;
  keep_failure(messages, governor.restore_game_process_priority(held));
  keep_failure(messages, governor.restore_game_cpu_schedule(held));
  keep_failure(messages, governor.restore_game_io_priority(held));
  restore_gpu_priority(governor, held, runtime_write_lock, messages);
  keep_failure(messages, governor.restore_hot_thread_priority(held));
  keep_failure(messages, governor.restore_game_memory_priority(held));
  if (messages.empty()) return {};
  return fail(joined(messages));
}

bool runtime_policies_in_force(const ResidentState& state) {
  const ResidentStatus status = state.status();
  return !status.running_games.empty() || status.release_error.has_value();
}

Result<void> recover_runtime_policies(ResidentState& state, std::mutex& runtime_write_lock) {
  state.exiting = true;
  const auto governor = state.governor();
  if (!governor) return {};
  // Waits for whoever still holds the governor's lock, such as a running tick.
  GovernorGuard held(governor->lock);
  return restore_all_runtime_policies(*governor->data, held, runtime_write_lock);
}

}  // namespace kova::games::resident
