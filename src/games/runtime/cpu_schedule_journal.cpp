/*
 * Derives a game's CPU target, writes it to the process and puts the recorded originals back,
 * checking the writes by reading them back. A journal holds both the original and the target
 * placement, and a restore compares the live placement with the two: at the original there is
 * nothing to write, at the target the originals are written, and anywhere else the process is left
 * alone. The journal file goes only once its entry is settled, so a failed restore can be tried
 * again from disk. The restore and recovery functions return failure text, and an empty optional
 * means success.
 */
#include "games/runtime/cpu_schedule_journal.h"

#include <algorithm>

#include "games/cpu_sets/cpu_set_topology.h"
#include "games/probes/cpu_plan_calls.h"
#include "games/probes/probe_text.h"
#include "games/runtime/journal_files.h"
#include "games/runtime/priority_journal.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/json_document.h"

namespace kova::games::runtime {

namespace {

using probes::get_process_affinity_checked;
using probes::get_process_default_cpu_sets_checked;
using probes::set_process_default_cpu_sets_checked;

constexpr IdentityTexts kIdentityTexts{"无法确认 CPU 调度恢复目标创建时间: ", "无法确认 CPU 调度恢复目标路径: ",
                                       "CPU 调度恢复目标路径与事务日志不一致"};

// An elevated process writes back only what an apply could have read: a mask inside
// the system's processors, ids the machine has.
std::optional<std::string> originals_invalid(GamesContext& context, const CpuScheduleJournal& journal,
                                             std::uint64_t system_mask) {
  // Only affinity mode writes the mask back, so only there is it checked. With a system mask of
  // 0xFF an original of 0x0F passes, while 0x10F has bit 8 outside it and is refused, as is 0, a
  // mask with no processor in it.
  if (journal.mode == CpuScheduleMode::affinity &&
      (journal.original_affinity == 0 || (journal.original_affinity & ~system_mask) != 0)) {
    return std::string(kJournalValuesInvalid);
  }
  // An empty list means no explicit CPU Sets, so there are no ids to look up and the topology is
  // not read.
  if (journal.original_cpu_sets.empty()) return std::nullopt;
  auto topology = context.read_topology();
  if (!topology) return topology.error().message;
  for (const auto id : journal.original_cpu_sets) {
    if (!topology->has_id(id)) return std::string(kJournalValuesInvalid);
  }
  return std::nullopt;
}

}  // namespace

std::string_view cpu_schedule_mode_label(CpuScheduleMode mode) {
  return mode == CpuScheduleMode::affinity ? "硬亲和性" : "CPU Sets";
}

std::string describe_cpu_schedule(CpuScheduleMode mode, std::size_t count, std::uint64_t mask) {
  std::string text = std::string(cpu_schedule_mode_label(mode)) + " · ";
  if (mode == CpuScheduleMode::affinity) {
    return text + probes::format_affinity_mask(mask);
  }
  return count == 0 ? text + "系统默认" : text + std::to_string(count) + " 个逻辑处理器";
}

Result<CpuScheduleTarget> derive_cpu_schedule_target(GamesContext& context, CpuScheduleMode mode,
                                                     std::vector<std::uint32_t> ids) {
  // Sorting must come first, because unique drops only neighbouring repeats: {6, 4, 4} becomes {4,
  // 6}, while {4, 4} shrinks to {4} and is refused below. The order also matters later, when the
  // target is compared with a read-back element by element.
  std::ranges::sort(ids);
  ids.erase(std::ranges::unique(ids).begin(), ids.end());
  if (ids.size() < 2) return fail("CPU 核心规划至少需要 2 个逻辑处理器");
  CpuScheduleTarget target{std::move(ids), std::nullopt};
  // CPU Sets mode leaves the affinity empty and needs no topology.
  if (mode == CpuScheduleMode::cpu_sets) return target;
  auto topology = context.read_topology();
  if (!topology) return std::unexpected(topology.error());
  auto mask = probes::check_hard_affinity_expressible(context.platform.cpu_sets, target.cpu_sets, *topology);
  if (!mask) return std::unexpected(mask.error());
  target.affinity = *mask;
  return target;
}

bool at_cpu_schedule_target(const CpuScheduleJournal& journal, const std::vector<std::uint32_t>& ids,
                            std::uint64_t mask) {
  // The mask plays no part in this mode: neither apply nor restore writes it.
  if (journal.mode == CpuScheduleMode::cpu_sets) return ids == journal.target_cpu_sets;
  // Leftover explicit CPU Sets would override the mask, so a matching mask alone is not enough. A
  // journal without a target mask matches nothing here.
  return ids.empty() && journal.target_affinity && mask == *journal.target_affinity;
}

CpuPlacement classify_cpu_placement(const CpuScheduleJournal& journal, const std::vector<std::uint32_t>& ids,
                                    std::uint64_t mask) {
  // The original is tested first, so when the plan equals what the game already had, the answer is
  // original and nothing needs writing back.
  if (ids == journal.original_cpu_sets &&
      (journal.mode == CpuScheduleMode::cpu_sets || mask == journal.original_affinity)) {
    return CpuPlacement::original;
  }
  return at_cpu_schedule_target(journal, ids, mask) ? CpuPlacement::target : CpuPlacement::neither;
}

Result<std::string> cpu_schedule_journal_path(platform::Environment& environment, const PriorityInstanceKey& key) {
  return priority_journal_path(environment, kCpuScheduleJournalFolder, key);
}

Result<void> write_cpu_schedule_journal(storage::AtomicWriter& writer, const std::string& path,
                                        const CpuScheduleJournal& journal) {
  return storage::write_json_atomic(writer, path, journal);
}

// A successful call is not taken as proof: the mask read back must equal the request exactly, so a
// mask with fewer or more processors is a failure even though the process may already have
// changed.
Result<std::uint64_t> set_process_affinity_checked(platform::CpuSets& cpu_sets, platform::ProcessHandle process,
                                                   std::uint64_t mask) {
  if (auto set = cpu_sets.set_process_affinity_mask(process, mask); !set) {
    return fail("设置游戏硬亲和性失败: " + probes::system_error_text(set.error()));
  }
  auto masks = get_process_affinity_checked(cpu_sets, process);
  if (!masks) return std::unexpected(masks.error());
  if (masks->process != mask) return fail("设置游戏硬亲和性后精确回读不一致");
  return masks->process;
}

Result<std::string> apply_cpu_schedule_target(platform::CpuSets& cpu_sets, platform::ProcessHandle process,
                                              const CpuScheduleJournal& journal) {
  if (journal.mode == CpuScheduleMode::cpu_sets) {
    auto read = set_process_default_cpu_sets_checked(cpu_sets, process, journal.target_cpu_sets);
    if (!read) return std::unexpected(read.error());
    if (*read != journal.target_cpu_sets) return fail("设置游戏 CPU Sets 后精确回读不一致");
    return describe_cpu_schedule(journal.mode, journal.target_cpu_sets.size(), 0);
  }
  // Explicit CPU Sets would override the mask: they go first, and the mask is never
  // written while any remain.
  if (!cpu_sets.set_process_default_cpu_sets(process, {})) return fail("设置游戏 CPU Sets 失败");
  auto cleared = get_process_default_cpu_sets_checked(cpu_sets, process);
  if (!cleared) return std::unexpected(cleared.error());
  if (!cleared->empty()) return fail("切换硬亲和性前未能清除显式 CPU Sets");
  if (!journal.target_affinity) return fail("硬亲和性目标缺失");
  // A failure here returns with the CPU Sets already cleared; first_apply answers it by restoring
  // the originals.
  auto mask = set_process_affinity_checked(cpu_sets, process, *journal.target_affinity);
  if (!mask) return std::unexpected(mask.error());
  return describe_cpu_schedule(journal.mode, 0, *mask);
}

Result<void> restore_cpu_schedule_originals(platform::CpuSets& cpu_sets, platform::ProcessHandle process,
                                            const CpuScheduleJournal& journal) {
  const bool affinity = journal.mode == CpuScheduleMode::affinity;
  if (affinity) {
    // A failed mask write returns before the CPU Sets are touched.
    if (auto mask = set_process_affinity_checked(cpu_sets, process, journal.original_affinity); !mask) {
      return std::unexpected(mask.error());
    }
  }
  auto read = set_process_default_cpu_sets_checked(cpu_sets, process, journal.original_cpu_sets);
  if (!read) return std::unexpected(read.error());
  if (*read != journal.original_cpu_sets) {
    return fail(affinity ? "恢复硬亲和性原始 CPU Sets 后精确回读不一致" : "恢复游戏 CPU Sets 后精确回读不一致");
  }
  return {};
}

std::optional<std::string> restore_cpu_schedule_entry(GamesContext& context, const std::string& path,
                                                      const CpuScheduleJournal& journal) {
  platform::Platform& p = context.platform;
  // The identity check takes a PriorityJournal, so the key, path and save time are copied into
  // one. The two zeros fill fields for which a CPU journal has no value.
  const PriorityJournal identity{journal.schema_version, journal.key, journal.exe_path, 0, 0, journal.saved_at};
  auto target = open_journal_instance(context, path, identity, kIdentityTexts);
  // Without a process there is nothing to restore, and the error, if there is one, tells why; an
  // empty one means the entry is settled.
  if (!target.process) return target.error;
  const platform::ProcessHandle process = target.process->handle();
  auto ids = get_process_default_cpu_sets_checked(p.cpu_sets, process);
  if (!ids) return ids.error().message;
  auto masks = get_process_affinity_checked(p.cpu_sets, process);
  if (!masks) return masks.error().message;
  switch (classify_cpu_placement(journal, *ids, masks->process)) {
    case CpuPlacement::original:
      return remove_file_if_present(p, path);
    case CpuPlacement::target:
      // The originals come from the journal, so they are checked against the machine just before
      // they are written. A refusal leaves both the process and the journal as they are.
      if (auto invalid = originals_invalid(context, journal, masks->system)) return invalid;
      if (auto restored = restore_cpu_schedule_originals(p.cpu_sets, process, journal); !restored) {
        return restored.error().message;
      }
      // Reached only after the originals were read back, so a restore that failed above keeps its
      // journal for another try.
      return remove_file_if_present(p, path);
    case CpuPlacement::neither:
      break;
  }
  return std::string("游戏 CPU 调度与原值及工具目标均不一致，保留日志且不覆盖外部设置");
}

std::optional<std::string> recover_cpu_schedule_dir(GamesContext& context) {
  platform::Platform& p = context.platform;
  auto folder = storage::data_file_path(p.environment, std::string(kCpuScheduleJournalFolder));
  if (!folder) return folder.error().message;
  auto entries = p.directories.list(*folder);
  if (!entries) {
    const auto code = entries.error().code;
    // A missing folder means there are no journals to settle, which is success; other listing
    // errors are reported.
    if (code == platform::win32::kFileNotFound || code == platform::win32::kPathNotFound) return std::nullopt;
    return "读取 CPU 调度恢复目录失败: " + platform::os_error_text(entries.error());
  }
  std::string failures;
  for (const auto& entry : *entries) {
    if (!is_json_journal(entry)) continue;
    const std::string path = platform::paths::join(*folder, entry.name);
    // One journal's steps are gathered here so that an early return ends just that entry and the
    // walk goes on with the next.
    auto settle = [&]() -> std::optional<std::string> {
      auto text = p.files.read_file(path);
      if (!text) return platform::os_error_text(text.error());
      auto journal = json::decode_text<CpuScheduleJournal>(*text);
      if (!journal) return journal.error().message;
      // A journal with another schema version is reported and its file kept, and its game is not
      // touched.
      if (journal->schema_version != 1) return std::string("CPU 调度事务日志版本不受支持");
      return restore_cpu_schedule_entry(context, path, *journal);
    };
    if (auto failure = settle()) {
      if (!failures.empty()) failures += "; ";
      failures += path + ": " + *failure;
    }
  }
  if (failures.empty()) return std::nullopt;
  return failures;
}

}  // namespace kova::games::runtime
