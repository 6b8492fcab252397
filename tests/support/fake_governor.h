#pragma once
// A runtime governor that answers what the test set and records what it was asked,
// for the resident monitor's loop and the exit restore.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "games/resident/runtime_governor.h"
#include "platform/sim/timing/manual_clock.h"

namespace kova::testing {

class FakeGovernor : public games::resident::RuntimeGovernor {
 public:
  using GovernorGuard = games::resident::GovernorGuard;
  using RuntimeWriteGuard = games::resident::RuntimeWriteGuard;
  using GpuTrackedProcess = games::resident::GpuTrackedProcess;

  FakeGovernor(platform::sim::ManualClock& clock, std::mutex& runtime_write_lock)
      : clock_(clock), runtime_write_lock_(runtime_write_lock) {
    next_status.monitoring = true;
  }

  // What the next tick answers, and how long a tick takes on the manual clock.
  games::resident::ResidentStatus next_status = games::resident::new_resident_status();
  std::chrono::milliseconds tick_takes{0};
  json::Value worker_cpu = json::Value::object({{"cpu_set_ids", json::Value::array({7u})}});
  // A restore kind ("process_priority", "gpu_journal", "gpu:<pid>"...) that fails with a message.
  std::map<std::string, std::string> failing;
  std::vector<GpuTrackedProcess> gpu_tracked;

  int ticks = 0;
  // Each keeper call: (number of running games, writes allowed).
  std::vector<std::pair<std::size_t, bool>> keeper_calls;
  // The restore calls in order; a "+lock" suffix when runtime_write_lock was held.
  std::vector<std::string> restore_calls;
  bool gpu_error_cleared = false;

  games::resident::ResidentStatus tick(const GovernorGuard&, bool) override {
    ++ticks;
    clock_.advance(tick_takes);
    return next_status;
  }
  json::Value maintain_policy_thread_affinity(const std::vector<games::resident::RuntimeSessionStatus>& games,
                                              bool writes_allowed) override {
    keeper_calls.emplace_back(games.size(), writes_allowed);
    return worker_cpu;
  }
  Result<void> restore_game_process_priority(const GovernorGuard&) override { return own_lock("process_priority"); }
  Result<void> restore_game_cpu_schedule(const GovernorGuard&) override { return own_lock("cpu_schedule"); }
  Result<void> restore_game_io_priority(const GovernorGuard&) override { return own_lock("io_priority"); }
  Result<void> restore_hot_thread_priority(const GovernorGuard&) override { return own_lock("hot_thread"); }
  Result<void> restore_game_memory_priority(const GovernorGuard&) override { return own_lock("memory_priority"); }
  std::vector<GpuTrackedProcess> gpu_tracked_processes(const GovernorGuard&) override { return gpu_tracked; }
  Result<void> release_gpu_priority_instance(const GovernorGuard&, const RuntimeWriteGuard&,
                                             const GpuTrackedProcess& p) override {
    return under_callers_lock("gpu:" + std::to_string(p.pid));
  }
  Result<void> restore_gpu_priority_journal(const RuntimeWriteGuard&) override {
    return under_callers_lock("gpu_journal");
  }
  void clear_gpu_priority_error(const GovernorGuard&) override { gpu_error_cleared = true; }

 private:
  Result<void> answer(const std::string& kind) {
    auto it = failing.find(kind);
    if (it == failing.end()) return {};
    return fail(it->second);
  }
  // The kinds of the runtime journals take the lock themselves.
  Result<void> own_lock(const std::string& kind) {
    std::lock_guard hold(runtime_write_lock_);
    restore_calls.push_back(kind);
    return answer(kind);
  }
  Result<void> under_callers_lock(const std::string& kind) {
    const bool held = !runtime_write_lock_.try_lock();
    if (!held) runtime_write_lock_.unlock();
    restore_calls.push_back(kind + (held ? "+lock" : ""));
    return answer(kind);
  }

  platform::sim::ManualClock& clock_;
  std::mutex& runtime_write_lock_;
};

}  // namespace kova::testing
