#pragma once
// This process's copy of the machine, kept in step with the machine's store: a read
// first takes in what other processes committed (only the rows that changed, only of
// the areas this process uses); a change is one store transaction that writes back
// only the rows whose content it changed. Without a store the copy is the machine.
// Not thread-safe: the machine serialises its callers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/result.h"
#include "platform/sim/machine/machine_areas.h"
#include "platform/sim/machine/machine_state.h"
#include "platform/sim/machine/machine_store.h"

namespace kova::platform::sim {

class MachineReplica {
 public:
  // A machine that lives in this process only.
  explicit MachineReplica(MachineState in_memory);
  explicit MachineReplica(std::unique_ptr<MachineStore> store);

  // The state with `areas` as last committed by any process. Other areas may be
  // stale or unread.
  Result<const MachineState*> read(MachineAreas areas);
  // Runs `change` on the latest `areas` as one transaction; `change` touches nothing
  // else. Returns whether anything was written.
  Result<bool> change(MachineAreas areas, const std::function<void(MachineState&)>& change);

  MachineStore* store() { return store_.get(); }

 private:
  Result<void> catch_up();
  Result<void> load(MachineAreas areas);
  class RegistryPositions;
  Result<void> take_row(const StoredRow& row, RegistryPositions& registry);
  Result<bool> write_back(MachineAreas areas, std::int64_t version);
  Result<bool> write_back_registry(std::int64_t version);
  void check_untouched(MachineAreas areas) const;

  std::unique_ptr<MachineStore> store_;
  MachineState state_;
  // The whole areas as the store holds them, and its registry keys by row key.
  MachineState stored_;
  std::map<std::string, SimRegistryKey> stored_registry_;
  MachineAreas loaded_;
  // Every row up to this version is in the copy (rows of unread areas are skipped).
  std::int64_t seen_version_ = 0;
};

// The rows a store made from `state` starts with. The last state's rows are kept and
// handed out again for an equal state: a process that fills many fresh roots from one
// profile at one boot time (a test binary) encodes it once.
std::vector<StoredRow> rows_of_state(MachineState state);

}  // namespace kova::platform::sim
