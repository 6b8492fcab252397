#pragma once
// The journal of the game CPU plan probe: the game's default CPU Sets or its hard
// affinity mask as read before the probe changed it, one file per game instance and
// kind, settled at start-up and before every CPU plan probe.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "games/games_context.h"
#include "games/probes/probe_journal.h"
#include "json/record.h"

namespace kova::games::probes {

inline constexpr std::string_view kCpuProbeFolder = "runtime-probe-journal";

enum class CpuProbeKind { cpu_sets, hard_affinity };

// Tagged: {"kind": "cpu_sets", "ids": [...]} or {"kind": "hard_affinity", "mask": n}
// (or the array forms ["cpu_sets", [...]] and ["hard_affinity", n]).
struct CpuProbeOriginal {
  CpuProbeKind kind = CpuProbeKind::cpu_sets;
  std::vector<std::uint32_t> ids;  // cpu_sets
  std::uint64_t mask = 0;          // hard_affinity
};

}  // namespace kova::games::probes

template <>
struct kova::json::Enum<kova::games::probes::CpuProbeKind> {
  static constexpr std::pair<std::string_view, kova::games::probes::CpuProbeKind> variants[] = {
      {"cpu_sets", kova::games::probes::CpuProbeKind::cpu_sets},
      {"hard_affinity", kova::games::probes::CpuProbeKind::hard_affinity}};
};

template <>
struct kova::json::Codec<kova::games::probes::CpuProbeOriginal> {
  static Decoded<kova::games::probes::CpuProbeOriginal> decode(const Value& v);
  static Value encode(const kova::games::probes::CpuProbeOriginal& original);
};

namespace kova::games::probes {

struct CpuProbeJournal {
  std::uint32_t schema = 1;
  std::string game_id;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  CpuProbeKind capability = CpuProbeKind::cpu_sets;  // always the kind of `original`
  CpuProbeOriginal original;
  std::uint64_t saved_at = 0;

  static auto json_record() {
    using J = CpuProbeJournal;
    using json::field;
    return json::record<J>("ProbeJournal", field("schema", &J::schema), field("game_id", &J::game_id),
                           field("pid", &J::pid), field("creation_time", &J::creation_time),
                           field("capability", &J::capability), field("original", &J::original),
                           field("saved_at", &J::saved_at));
  }
};

// "<game id>-<pid>-<kind>.json" in the probe's folder.
Result<std::string> cpu_probe_journal_path(platform::Environment& environment, std::string_view game_id,
                                           std::uint32_t pid, CpuProbeKind kind);
Result<void> write_cpu_probe_journal(storage::AtomicWriter& writer, const std::string& path,
                                     const CpuProbeJournal& journal);
// One recovery pass over the folder; the items "<path>: <text>" joined with "; ".
Result<void> restore_cpu_probe_journal(GamesContext& context, const RuntimeWriteGuard& held);

}  // namespace kova::games::probes
