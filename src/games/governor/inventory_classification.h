#pragma once
// Which observed background processes the governor may pick by itself: not excluded,
// not a game, still running under the same name, not protected, with a readable image
// whose file name is the process's own, outside the Windows folder and outside any
// anti-cheat folder. Each verdict is remembered per process instance, so an image path
// is read once while its instance stays observed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/result.h"
#include "games/governor/background_selection.h"
#include "games/governor/process_instance_key.h"
#include "platform/platform.h"
#include "storage/process_identity.h"

namespace kova::games::governor {

using EligibilityCache = std::unordered_map<ProcessInstanceKey, bool, ProcessInstanceKeyHash>;
using InstanceKeySet = std::unordered_set<ProcessInstanceKey, ProcessInstanceKeyHash>;

struct ObservedProcess {
  std::string name;
  std::uint64_t creation_time = 0;
  std::uint32_t pid = 0;
  bool operator==(const ObservedProcess&) const = default;
};

struct InventoryClassification {
  std::vector<ObservedProcess> candidates;  // normalised names, in observed order
  std::uint64_t ineligible_count = 0;
  std::uint64_t failed_count = 0;  // dropped only for an earlier failed isolation
};

// Where the classification reads what it cannot be handed: a process's full image
// path and the WINDIR variable (nullopt when unset or not valid Unicode).
struct ClassificationSources {
  std::function<Result<std::string>(std::uint32_t pid)> image_path;
  std::function<std::optional<std::string>()> windows_folder;
};
ClassificationSources platform_classification_sources(platform::Platform& platform);

struct ClassificationInputs {
  const InstanceKeySet& failed_candidates;
  const std::vector<storage::ProcessListEntry>& listing;
  const std::vector<ObservedProcess>& observed;
  const NameSet& excluded_names;
  const NameSet& game_names;
};

// Never fails: every failed read makes its instance ineligible (and is cached so).
InventoryClassification classify_process_inventory(EligibilityCache& cache, const ClassificationInputs& inputs,
                                                   const ClassificationSources& sources);

}  // namespace kova::games::governor
