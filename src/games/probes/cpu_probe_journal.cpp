/*
 * Turns the recorded CPU placement into JSON and back, and replays it on a game that a probe left
 * changed. Recovery hands the shared journal code a folder, a version message and a parser; the
 * parser attaches a restore callback to each journal it decodes. That callback checks the process
 * and the recorded value before it writes, then reads back, and reports text if anything differs.
 */
#include "games/probes/cpu_probe_journal.h"

#include "games/cpu_sets/cpu_set_topology.h"
#include "games/probes/cpu_plan_calls.h"
#include "games/probes/probe_text.h"
#include "json/json.h"

namespace kova::json {

namespace {

using kova::games::probes::CpuProbeKind;
using kova::games::probes::CpuProbeOriginal;

// The two variants exist only for the JSON form, so that each kind is stored with its own payload
// and not with the other's unused member.
struct CpuSetsVariant {
  CpuProbeKind kind = CpuProbeKind::cpu_sets;
  std::vector<std::uint32_t> ids;
  static auto json_record() {
    return record<CpuSetsVariant>("CpuSets", field("kind", &CpuSetsVariant::kind), field("ids", &CpuSetsVariant::ids));
  }
};
struct AffinityVariant {
  CpuProbeKind kind = CpuProbeKind::hard_affinity;
  std::uint64_t mask = 0;
  static auto json_record() {
    return record<AffinityVariant>("HardAffinity", field("kind", &AffinityVariant::kind),
                                   field("mask", &AffinityVariant::mask));
  }
};

}  // namespace

Decoded<CpuProbeOriginal> Codec<CpuProbeOriginal>::decode(const Value& v) {
  // The tag is the first element of an array or the "kind" member of an object. Without one, an
  // object is told which field is missing and other input is reported as the wrong type.
  const Value* tag = v.is_array() ? v.at(0) : v.find("kind");
  if (tag == nullptr) {
    if (v.is_object()) return std::unexpected(custom_error(v, "missing field `kind`"));
    return std::unexpected(invalid_type(v, "an OriginalState"));
  }
  auto kind = decode_as<CpuProbeKind>(*tag);
  if (!kind) return std::unexpected(kind.error());
  if (*kind == CpuProbeKind::cpu_sets) {
    // The whole value is decoded again, tag included, because the variant's record lists `kind` as
    // its first field.
    auto variant = decode_as<CpuSetsVariant>(v);
    if (!variant) return std::unexpected(variant.error());
    return CpuProbeOriginal{*kind, std::move(variant->ids), 0};
  }
  auto variant = decode_as<AffinityVariant>(v);
  if (!variant) return std::unexpected(variant.error());
  return CpuProbeOriginal{*kind, {}, variant->mask};
}

Value Codec<CpuProbeOriginal>::encode(const CpuProbeOriginal& original) {
  // Only the member that belongs to the kind is written, so a value in the other one is dropped.
  if (original.kind == CpuProbeKind::cpu_sets) return encode_as(CpuSetsVariant{original.kind, original.ids});
  return encode_as(AffinityVariant{original.kind, original.mask});
}

}  // namespace kova::json

namespace kova::games::probes {

namespace {

// Part of the file name, which keeps the two kinds of journal for one pid apart.
std::string_view kind_name(CpuProbeKind kind) { return kind == CpuProbeKind::cpu_sets ? "cpu_sets" : "hard_affinity"; }

// The game's earlier plan, put back on the opened instance; nullopt once it reads back.
std::optional<std::string> put_back(GamesContext& context, LimitedProcess& process, const CpuProbeJournal& journal) {
  platform::Platform& p = context.platform;
  auto created = read_handle_creation_time(p.processes, process.handle());
  if (!created) return created.error().message;  // already says what failed
  // A pid can be reused after the game exits; the creation time shows whether this is still the
  // recorded instance, and nothing is written if it is not.
  if (*created != journal.creation_time) return std::string("恢复句柄的创建时间不一致，保留日志");
  // An elevated process replays only what a probe could have read from the game.
  const CpuProbeOriginal& original = journal.original;
  if (original.kind == CpuProbeKind::hard_affinity) {
    auto masks = get_process_affinity_checked(p.cpu_sets, process.handle());
    if (!masks) return masks.error().message;
    // Refuses an empty mask and any bit the system does not have. With a system mask of 0xFF, a
    // recorded 0x1FF leaves bit 8 over and is rejected.
    if (original.mask == 0 || (original.mask & ~masks->system) != 0) return std::string("恢复日志记录的原值无效，保留日志");
    if (auto set = p.cpu_sets.set_process_affinity_mask(process.handle(), original.mask); !set) {
      return "恢复日志中的硬亲和性失败: " + system_error_text(set.error());
    }
    auto after = get_process_affinity_checked(p.cpu_sets, process.handle());
    if (!after) return after.error().message;
    if (after->process != original.mask) return std::string("恢复日志中的硬亲和性回读不一致");
    return std::nullopt;
  }
  // An empty list is a valid original meaning no default was set, so it skips the topology and the
  // write below clears the default.
  if (!original.ids.empty()) {
    auto topology = context.read_topology();
    if (!topology) return topology.error().message;
    for (const auto id : original.ids) {
      if (!topology->has_id(id)) return std::string("恢复日志记录的原值无效，保留日志");
    }
  }
  auto read = set_process_default_cpu_sets_checked(p.cpu_sets, process.handle(), original.ids);
  if (!read) return read.error().message;
  // The read-back is ascending, so the recorded ids have to be ascending too; the probe records
  // them from the same sorted read.
  if (*read != original.ids) return std::string("恢复日志中的 CPU Sets 回读不一致");
  return std::nullopt;
}

ProbeJournalKind cpu_journal_kind(GamesContext& context) {
  // The version number is ignored: the same message serves whichever one is passed.
  return {kCpuProbeFolder, [](std::uint32_t) { return std::string("恢复日志版本不受支持"); },
          [&context](std::string_view text) -> Result<ParsedProbeJournal> {
            auto journal = json::decode_text<CpuProbeJournal>(text);
            if (!journal) return std::unexpected(journal.error());
            ParsedProbeJournal parsed = parsed_journal_head(*journal);
            // The journal is captured by copy because the local one ends with this parse, while
            // the context is captured by reference and must outlive the callback.
            parsed.restore = [&context, journal = *journal](LimitedProcess& process) {
              return put_back(context, process, journal);
            };
            return parsed;
          }};
}

}  // namespace

Result<std::string> cpu_probe_journal_path(platform::Environment& environment, std::string_view game_id,
                                           std::uint32_t pid, CpuProbeKind kind) {
  return probe_journal_path(environment, kCpuProbeFolder, game_id, pid, "-" + std::string(kind_name(kind)) + ".json");
}

Result<void> write_cpu_probe_journal(storage::AtomicWriter& writer, const std::string& path,
                                     const CpuProbeJournal& journal) {
  return write_probe_journal(writer, path, json::encode(journal));
}

// Takes the guard from the caller instead of locking here, so a probe can recover and then go on
// under one hold of the lock.
Result<void> restore_cpu_probe_journal(GamesContext& context, const RuntimeWriteGuard& held) {
  return recover_probe_journals(context.platform, cpu_journal_kind(context), held);
}

}  // namespace kova::games::probes
