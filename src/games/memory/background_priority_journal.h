#pragma once
// The background memory priority of a trimmed process, lowered to very low (1) under
// a journal per process instance and given back by name. The journal is on disk
// before the level changes and exists only for a level that was really set; a level
// that another program set afterwards is never overridden again.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/result.h"
#include "json/record.h"

namespace kova::games {
struct GamesContext;
}

namespace kova::games::memory {

inline constexpr std::uint32_t kBackgroundMemoryPriority = 1;
inline constexpr const char* kMemoryPriorityJournalFolder = "memory-priority-journal";
inline constexpr const char* kExternalOwnerNotice = "检测到其他程序已修改内存优先级，已保留外部设置并停止覆盖";

struct MemoryPriorityJournal {
  std::uint32_t schema_version = 1;
  std::uint32_t pid = 0;
  std::string process_name;
  std::uint64_t creation_time = 0;  // FILETIME
  std::string exe_path;
  std::uint32_t original_priority = 0;
  std::uint32_t applied_priority = kBackgroundMemoryPriority;
  bool external_owner = false;
  std::optional<std::uint32_t> external_priority;
  std::uint64_t saved_at_unix_ms = 0;

  bool operator==(const MemoryPriorityJournal&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using J = MemoryPriorityJournal;
    return record<J>("MemoryPriorityJournal", field("schema_version", &J::schema_version), field("pid", &J::pid),
                     field("process_name", &J::process_name), field("creation_time", &J::creation_time),
                     field("exe_path", &J::exe_path), field("original_priority", &J::original_priority),
                     field("applied_priority", &J::applied_priority),
                     field_or("external_owner", &J::external_owner, false),
                     optional_field("external_priority", &J::external_priority),
                     field("saved_at_unix_ms", &J::saved_at_unix_ms));
  }
};

// What one lowering step did; a notice and a failure carry their text.
struct MemoryPriorityOutcome {
  enum class Kind { unchanged, applied, notice, failed };
  Kind kind = Kind::unchanged;
  std::string text;

  bool operator==(const MemoryPriorityOutcome&) const = default;
};

// The data folder's "memory-priority-journal/<pid>-<creation_time>.json".
Result<std::string> memory_priority_journal_path(GamesContext& context, std::uint32_t pid,
                                                 std::uint64_t creation_time);

// One trimmed target: journals and lowers its level to 1, or reports why not.
MemoryPriorityOutcome lower_background_memory_priority(GamesContext& context, std::uint32_t pid,
                                                       const std::string& process_name, std::uint64_t creation_time,
                                                       const std::string& exe_path);

// Deletes the journals of instances that no longer run (pid absent from a listing
// that succeeded, or now of another creation time): they can restore nothing. Lowered
// levels of running instances stay lowered, and their journals stay.
void prune_stale_memory_priority_journals(GamesContext& context);

// Gives back the lowered levels of the processes whose normalised names are in
// `names`. A journal is only written back to the very instance it was taken from
// (same creation time and image path); a process that exited or whose pid now names
// another program loses its journal and is left alone. A failure that may pass keeps
// its journal; the failures come back joined with "；".
Result<void> restore_background_memory_priorities(GamesContext& context, const std::set<std::string>& names);

// The start-up pass over every journal an earlier process left: the same restore for
// every name, so a journal whose instance has ended goes and a running instance gets
// its level back. Without a process list, or when a restore fails, the journal stays
// and the failure is the answer. The caller holds the memory cleanup lock.
Result<void> recover_background_memory_priorities(GamesContext& context);

}  // namespace kova::games::memory
