#pragma once
// What a runtime priority kind keeps between governor ticks and hands back per tick:
// the state of each maintained game instance, the kind's failures, and one outcome
// per instance it was given.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games/runtime/instance_keys.h"
#include "games/runtime/write_attempts.h"
#include "json/record.h"

namespace kova::games::runtime {

namespace phase {
inline constexpr const char* kApplied = "applied";
inline constexpr const char* kAlreadyTarget = "already_target";
inline constexpr const char* kReapplied = "reapplied";
inline constexpr const char* kDriftPending = "drift_pending";
inline constexpr const char* kExternalOwner = "external_owner";
inline constexpr const char* kContended = "contended";
inline constexpr const char* kDegraded = "degraded";
}  // namespace phase

// One running game instance whose policy asks for the kind; the governor hands one
// per instance and tick.
struct KindTarget {
  PriorityInstanceKey key;
  std::uint64_t policy_revision = 0;
  std::uint32_t target_value = 0;
};

struct RuntimeInstanceState {
  WriteAttemptWindow window;
  PriorityInstanceKey key;
  std::string image_path;
  std::uint64_t policy_revision = 0;
  std::optional<std::string> journal_path;  // absent when the tool wrote nothing
  std::uint32_t original = 0;
  std::uint32_t current = 0;
  std::uint32_t target = 0;
  std::string phase;
  std::optional<std::string> detail;
  std::uint64_t last_check = 0;
  std::uint64_t rewrite_due = 0;  // 0: none
  bool applied_by_tool = false;
  bool stable = false;
};

// The failures of one pass over a kind's instances, each after its instance's label,
// "; " between them; nothing when every one succeeded.
class InstanceFailures {
 public:
  void add(const PriorityInstanceKey& key, std::string_view failure) {
    add(key.game_id + "(" + std::to_string(key.pid) + ")", failure);
  }
  void add(std::string_view instance, std::string_view failure) {
    if (!text_.empty()) text_ += "; ";
    text_.append(instance).append(": ").append(failure);
  }
  std::optional<std::string> joined() const {
    if (text_.empty()) return std::nullopt;
    return text_;
  }

 private:
  std::string text_;
};

struct RuntimeKindState {
  std::map<PriorityInstanceKey, RuntimeInstanceState> instances;
  std::map<PriorityInstanceKey, std::string> last_errors;
  // What the last tick could not release of the instances it was no longer given;
  // each stays and is tried again at the next tick.
  std::optional<std::string> release_error;
  // What the start-up recovery (and, where the kind says so, a failed rollback) left
  // unrestored.
  std::optional<std::string> recovery_error;
};

struct RuntimeKindOutcome {
  std::string game_id;
  std::string phase;
  std::string target;
  std::optional<std::string> current;
  std::optional<std::string> original;
  std::optional<std::string> error;
  std::uint64_t creation_time = 0;
  std::uint32_t pid = 0;
  bool applied_by_tool = false;

  static auto json_record() {
    using O = RuntimeKindOutcome;
    using json::field;
    using json::optional_field;
    return json::record<O>("RuntimeKindOutcome", field("game_id", &O::game_id), field("phase", &O::phase),
                           field("target", &O::target), optional_field("current", &O::current),
                           optional_field("original", &O::original), optional_field("error", &O::error),
                           field("creation_time", &O::creation_time), field("pid", &O::pid),
                           field("applied_by_tool", &O::applied_by_tool));
  }
};

}  // namespace kova::games::runtime
