#pragma once
// Small set operations of background isolation and its selection save.
#include <unordered_map>

#include "games/governor/background_selection.h"
#include "games/governor/inventory_classification.h"
#include "games/governor/process_instance_key.h"

namespace kova::games::governor {

// Every key of the isolated-process map goes into `keys` (once).
template <class Isolated>
InstanceKeySet& collect_isolated_process_keys(
    const std::unordered_map<ProcessInstanceKey, Isolated, ProcessInstanceKeyHash>& isolated, InstanceKeySet& keys) {
  for (const auto& entry : isolated) keys.insert(entry.first);
  return keys;
}

// The names of `previous` that `current` lacks, compared byte for byte (a change of
// letter case is a deselection).
NameSet& collect_deselected_names(const NameSet& previous, const NameSet& current, NameSet& out);

// The names background isolation may manage, as they stand in `names`.
NameSet& collect_manageable_names(GamesContext& context, const NameSet& names, const NameSet& game_names,
                                  NameSet& out);

}  // namespace kova::games::governor
