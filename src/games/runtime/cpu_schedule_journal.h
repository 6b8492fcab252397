#pragma once
// A game's CPU plan on disk and on the process: the journal that records the game's
// placement before the tool's first change (default CPU Sets, or explicit CPU Sets
// cleared and a hard affinity mask set), the target derived from the requested ids,
// the target and the originals written with exact read-back, one journal restored
// after the identity checks, and the walk that settles what an earlier run left.
// Callers hold runtime_write_lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "games/games_context.h"
#include "games/runtime/instance_keys.h"
#include "json/record.h"

namespace kova::games::runtime {

inline constexpr std::string_view kCpuScheduleJournalFolder = "runtime-process-cpu-journal";

enum class CpuScheduleMode { cpu_sets, affinity };

}  // namespace kova::games::runtime

template <>
struct kova::json::Enum<kova::games::runtime::CpuScheduleMode> {
  static constexpr std::pair<std::string_view, kova::games::runtime::CpuScheduleMode> variants[] = {
      {"cpu_sets", kova::games::runtime::CpuScheduleMode::cpu_sets},
      {"affinity", kova::games::runtime::CpuScheduleMode::affinity}};
};

namespace kova::games::runtime {

struct CpuScheduleJournal {
  std::uint32_t schema_version = 1;
  PriorityInstanceKey key;
  std::string exe_path;
  CpuScheduleMode mode = CpuScheduleMode::cpu_sets;
  std::vector<std::uint32_t> original_cpu_sets;
  std::uint64_t original_affinity = 0;
  std::vector<std::uint32_t> target_cpu_sets;
  std::optional<std::uint64_t> target_affinity;  // "affinity" mode only
  std::uint64_t saved_at = 0;

  static auto json_record() {
    using J = CpuScheduleJournal;
    using json::field;
    return json::record<J>("CpuScheduleJournal", field("schema_version", &J::schema_version), field("key", &J::key),
                           field("exe_path", &J::exe_path), field("mode", &J::mode),
                           field("original_cpu_sets", &J::original_cpu_sets),
                           field("original_affinity", &J::original_affinity),
                           field("target_cpu_sets", &J::target_cpu_sets),
                           json::optional_field("target_affinity", &J::target_affinity),
                           field("saved_at", &J::saved_at));
  }
};

// "CPU Sets" or "硬亲和性".
std::string_view cpu_schedule_mode_label(CpuScheduleMode mode);
// "硬亲和性 · 0x<16 hex digits>" (the count ignored), or "CPU Sets · <n> 个逻辑处理器",
// "CPU Sets · 系统默认" for none (the mask ignored).
std::string describe_cpu_schedule(CpuScheduleMode mode, std::size_t count, std::uint64_t mask);

struct CpuScheduleTarget {
  std::vector<std::uint32_t> cpu_sets;  // ascending, distinct, at least 2
  std::optional<std::uint64_t> affinity;
};
// The requested ids sorted and de-duplicated; in "affinity" mode also the mask they
// give on the machine's topology.
Result<CpuScheduleTarget> derive_cpu_schedule_target(GamesContext& context, CpuScheduleMode mode,
                                                     std::vector<std::uint32_t> ids);

// Where a game stands against its journal.
enum class CpuPlacement { original, target, neither };
CpuPlacement classify_cpu_placement(const CpuScheduleJournal& journal, const std::vector<std::uint32_t>& ids,
                                    std::uint64_t mask);
// The placement the plan asks for: its ids, or no explicit CPU Sets and its mask.
bool at_cpu_schedule_target(const CpuScheduleJournal& journal, const std::vector<std::uint32_t>& ids,
                            std::uint64_t mask);

Result<std::string> cpu_schedule_journal_path(platform::Environment& environment, const PriorityInstanceKey& key);
Result<void> write_cpu_schedule_journal(storage::AtomicWriter& writer, const std::string& path,
                                        const CpuScheduleJournal& journal);

// The mask read back after the write.
Result<std::uint64_t> set_process_affinity_checked(platform::CpuSets& cpu_sets, platform::ProcessHandle process,
                                                   std::uint64_t mask);
// The journal's target; the display text of what was read back.
Result<std::string> apply_cpu_schedule_target(platform::CpuSets& cpu_sets, platform::ProcessHandle process,
                                              const CpuScheduleJournal& journal);
// The journal's originals: in "affinity" mode the mask first, then the CPU Sets.
Result<void> restore_cpu_schedule_originals(platform::CpuSets& cpu_sets, platform::ProcessHandle process,
                                            const CpuScheduleJournal& journal);

// One journal: a game gone (or its pid reused) or back at its originals removes the
// file; a game at the target gets its originals back first; anything else is an
// outside placement and is left alone with the journal kept.
std::optional<std::string> restore_cpu_schedule_entry(GamesContext& context, const std::string& path,
                                                      const CpuScheduleJournal& journal);
// Every ".json" journal of the folder, in listing order; the failures
// "<path>: <text>" joined with "; ".
std::optional<std::string> recover_cpu_schedule_dir(GamesContext& context);

}  // namespace kova::games::runtime
