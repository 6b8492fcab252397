#pragma once
// `live_player_install`: the staged package read back through its handle and judged
// again, the same version refused on an intact install, the host stopped (never
// killed), the package extracted beside the install folder and the folders switched
// by renames with a backup, the result re-checked and old backups cleaned up. After
// every failure the old component is back in place, or the message says where it is.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/result.h"
#include "json/value.h"
#include "platform/clock.h"
#include "platform/directories.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/random.h"
#include "storage/atomic_writer.h"
#include "storage/temporary_sweep.h"
#include "update/component_cleanup.h"
#include "update/component_switch.h"
#include "update/live_player_update.h"

namespace kova::update {

// Lets the operation gate go back to idle.
using GateRelease = std::function<void()>;

// The gate held from the start of an operation to its end, whatever path ends it.
class GateHold {
 public:
  explicit GateHold(GateRelease release) : release_(std::move(release)) {}
  ~GateHold() { release(); }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;
  void release() {
    if (release_) std::exchange(release_, nullptr)();
  }

 private:
  GateRelease release_;
};

struct ComponentInstallContext {
  platform::Environment& environment;
  platform::FileSystem& files;
  platform::Directories& directories;
  platform::Random& random;
  platform::Clock& clock;
  storage::AtomicWriter& writer;
  // Names the staging and backup folders, so the start-up sweep knows when their
  // writer has ended.
  std::optional<storage::WriterIdentity> writer_identity;
  // The configuration's "livePlayerUpdate" entry; null when absent.
  const json::Value* config;
  // Takes the operation gate for a component install, or the gate's refusal.
  std::function<Result<GateRelease>()> take_gate;
  // Asks a running host to leave and waits for it (15 s), never killing it.
  std::function<Result<void>()> stop_host;
  std::uint64_t package_limit = 268'435'456;
  std::chrono::milliseconds switch_budget{3'000};
  BackupWalkLimits walk_limits;
};

inline constexpr std::string_view kInstallTaskBrokeDown = "组件安装任务意外结束，请保留错误并检查安装状态。";

std::string switch_failure_text(const SwitchFailure& failure);

// The status once the switch ran, succeeded or not; a message for a refusal before.
Result<ComponentUpdateStatus> install_component_update(const ComponentInstallContext& context,
                                                       LivePlayerUpdateState& state);

// Under the state lock: phase "error" with the message and its code; an install stays
// possible while a verified package is kept and the code allows a retry.
void set_install_error(LivePlayerUpdateState& state, std::string_view message);

// The command's body: the status as JSON, or the refusal (after `set_install_error`).
Result<json::Value> run_component_install(const ComponentInstallContext& context, LivePlayerUpdateState& state);

// Removes whatever is at `path` (a link itself, never followed); nothing there is
// fine, a look or a removal that fails is the message naming the folder.
Result<void> remove_folder_if_present(platform::FileSystem& files, platform::Directories& directories,
                                      const std::string& path);

}  // namespace kova::update
