#pragma once
// What the resident monitor needs of the runtime governor: its tick, the keeper of
// the governor's own policy thread, and the restore of every runtime change it made.
// The governor owns the data behind these calls; the monitor only calls them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "games/resident/resident_status.h"
#include "json/value.h"

namespace kova::games::resident {

// Held while the governor's data is in use. First in the lock order: taken before
// `runtime_write_lock`, never while holding it.
using GovernorGuard = std::unique_lock<std::mutex>;
// Held around a runtime policy write or restore (the process-wide runtime_write_lock).
using RuntimeWriteGuard = std::lock_guard<std::mutex>;

// One process whose GPU scheduling priority the governor changed.
struct GpuTrackedProcess {
  std::string image_path;
  std::uint64_t creation_time = 0;
  std::uint32_t pid = 0;
  std::string game_id;
};

class RuntimeGovernor {
 public:
  virtual ~RuntimeGovernor() = default;

  // One governor pass over the running library games; never fails, failures are
  // reported inside the status.
  virtual ResidentStatus tick(const GovernorGuard& held, bool writes_allowed) = 0;
  // Keeps the governor's policy thread off the games' CPU plans and answers the
  // worker_cpu value. It keeps its own state between passes and needs no guard:
  // while the application exits it runs without the governor's data.
  virtual json::Value maintain_policy_thread_affinity(const std::vector<RuntimeSessionStatus>& running_games,
                                                      bool writes_allowed) = 0;

  // The restores of the exit, one per kind. Each takes runtime_write_lock itself.
  virtual Result<void> restore_game_process_priority(const GovernorGuard& held) = 0;
  virtual Result<void> restore_game_cpu_schedule(const GovernorGuard& held) = 0;
  virtual Result<void> restore_game_io_priority(const GovernorGuard& held) = 0;
  virtual Result<void> restore_hot_thread_priority(const GovernorGuard& held) = 0;
  virtual Result<void> restore_game_memory_priority(const GovernorGuard& held) = 0;

  // The GPU kind restores under the caller's runtime_write_lock.
  virtual std::vector<GpuTrackedProcess> gpu_tracked_processes(const GovernorGuard& held) = 0;
  virtual Result<void> release_gpu_priority_instance(const GovernorGuard& held, const RuntimeWriteGuard& writing,
                                                     const GpuTrackedProcess& process) = 0;
  virtual Result<void> restore_gpu_priority_journal(const RuntimeWriteGuard& writing) = 0;
  // Forgets the GPU kind's last error once everything of it is restored.
  virtual void clear_gpu_priority_error(const GovernorGuard& held) = 0;

  // Writes the shadow history of the current game session to a file and answers its
  // path. A governor without an observation has nothing to export.
  virtual Result<std::string> export_shadow_diagnostics(const GovernorGuard& held,
                                                        const std::optional<std::string>& export_dir);
};

// The running governor with the lock around its data.
struct SharedGovernor {
  explicit SharedGovernor(std::unique_ptr<RuntimeGovernor> governor) : data(std::move(governor)) {}
  std::mutex lock;
  std::unique_ptr<RuntimeGovernor> data;
};

}  // namespace kova::games::resident
