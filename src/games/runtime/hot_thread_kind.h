#pragma once
// Hot-thread priority: the confirmed hot thread of a running game is raised to
// AboveNormal with a journal written first, watched, re-asserted within the shared
// limits and given its original priority back when it stops being the selected
// thread, when the runtime policies stop and at the next start after a crash. A
// thread above AboveNormal is never written. The instance is a thread: every read
// and write goes through a handle of that thread, checked against its identity.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "games/games_context.h"
#include "games/runtime/instance_keys.h"
#include "games/runtime/write_attempts.h"
#include "json/record.h"

namespace kova::games::runtime {

struct HotThreadTarget {
  ThreadInstanceKey key;
  // Not part of the identity: a new revision gives the thread back and raises it again.
  std::uint64_t policy_revision = 0;

  static auto json_record() {
    using T = HotThreadTarget;
    using json::field;
    return json::record<T>("HotThreadTarget", field("key", &T::key), field("policy_revision", &T::policy_revision));
  }
};

struct HotThreadInstanceState {
  WriteAttemptWindow window;  // empty for a thread found at AboveNormal
  ThreadInstanceKey key;
  std::string image_path;
  std::uint64_t policy_revision = 0;
  std::optional<std::string> journal_path;  // absent when the tool wrote nothing
  int original = 0;
  int current = 0;
  int target = 1;
  std::string phase;
  std::optional<std::string> detail;
  std::uint64_t last_check = 0;
  std::uint64_t rewrite_due = 0;  // 0: none
  bool applied_by_tool = false;
  bool stable = false;
};

struct HotThreadKindState {
  std::map<ThreadInstanceKey, HotThreadInstanceState> instances;
  // A failed or refused first apply (or a failed release on a new revision): the
  // thread is not tried again while it stays a target.
  std::map<ThreadInstanceKey, std::string> last_errors;
  // What the start-up recovery left; it holds back no write.
  std::optional<std::string> recovery_error;
  // What the last tick could not release of the threads it was no longer given.
  std::optional<std::string> release_error;
};

struct HotThreadOutcome {
  std::string game_id;
  std::string phase;
  std::string target;
  std::optional<std::string> current;
  std::optional<std::string> original;
  std::optional<std::string> error;
  std::uint64_t creation_time = 0;  // of the process
  std::uint32_t pid = 0;
  std::uint32_t tid = 0;
  bool applied_by_tool = false;

  static auto json_record() {
    using O = HotThreadOutcome;
    using json::field;
    using json::optional_field;
    return json::record<O>("HotThreadOutcome", field("game_id", &O::game_id), field("phase", &O::phase),
                           field("target", &O::target), optional_field("current", &O::current),
                           optional_field("original", &O::original), optional_field("error", &O::error),
                           field("creation_time", &O::creation_time), field("pid", &O::pid), field("tid", &O::tid),
                           field("applied_by_tool", &O::applied_by_tool));
  }
};

// Each call takes runtime_write_lock for its whole run.
std::vector<HotThreadOutcome> maintain_hot_thread_priority(GamesContext& context, HotThreadKindState& state,
                                                           const std::vector<HotThreadTarget>& targets);
// Gives every tracked thread back; the failures "<game id>:<pid>:<tid>: <text>" joined
// with "; ". Threads whose release failed stay tracked.
std::optional<std::string> restore_hot_thread_priority(GamesContext& context, HotThreadKindState& state);
HotThreadKindState recover_thread_priority_journal(GamesContext& context);

}  // namespace kova::games::runtime
