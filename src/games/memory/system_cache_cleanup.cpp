#include "games/memory/system_cache_cleanup.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "core/text.h"
#include "games/games_context.h"
#include "games/memory/cleanup_targets.h"
#include "platform/platform.h"

namespace kova::games::memory {

const std::string_view kSystemCacheNotice =
    "终极手动清理参考 RAMMap 与 PCL-CE "
    "的公开路径：系统工作集、文件缓存、Modified List、Standby List、低优先级 "
    "Standby、注册表缓存协调和物理页合并。它只降低可回收驻留页，不等于降低进程 "
    "Commit；可能增加缺页、磁盘写入、资源重新加载和短暂卡顿，不进入自动清理，也不会对游戏进程做工作集裁剪。";

namespace {

constexpr auto kSettlePause = std::chrono::milliseconds(250);
constexpr std::uint32_t kIncreaseQuotaPrivilege = 5;
constexpr std::uint32_t kProfileSingleProcessPrivilege = 13;

bool nt_failed(std::uint32_t status) { return (status & 0x80000000u) != 0; }

std::vector<std::uint8_t> dword(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

struct Step {
  std::uint32_t information_class;
  std::vector<std::uint8_t> buffer;
  bool SystemCacheCleanupReport::*flag;
  const char* failure_prefix;
};

// The seven steps in the order they always run.
std::array<Step, 7> steps() {
  using R = SystemCacheCleanupReport;
  return {{
      {platform::kSystemMemoryListInformation, dword(platform::kMemoryEmptyWorkingSets),
       &R::system_working_sets_completed, "清理系统工作集失败："},
      {platform::kSystemFileCacheInformationEx, platform::file_cache_flush_record(), &R::file_cache_flush_completed,
       "刷新文件缓存失败："},
      {platform::kSystemMemoryListInformation, dword(platform::kMemoryFlushModifiedList), &R::modified_flush_completed,
       "刷新 Modified List 失败："},
      {platform::kSystemMemoryListInformation, dword(platform::kMemoryPurgeStandbyList), &R::standby_purge_completed,
       "清理 Standby List 失败："},
      {platform::kSystemMemoryListInformation, dword(platform::kMemoryPurgeLowPriorityStandbyList),
       &R::low_priority_standby_purge_completed, "清理低优先级 Standby List 失败："},
      {platform::kSystemRegistryReconciliationInformation, {}, &R::registry_reconciliation_completed,
       "注册表缓存协调失败："},
      {platform::kSystemCombinePhysicalMemoryInformation,
       std::vector<std::uint8_t>(platform::kCombineMemoryInformationSize, 0), &R::physical_memory_combine_completed,
       "物理页合并失败："},
  }};
}

// The step numbers (0-based) of a level.
std::vector<std::size_t> steps_of(SystemCacheCleanupLevel level) {
  switch (level) {
    case SystemCacheCleanupLevel::ultimate: return {0, 1, 2, 3, 4, 5, 6};
    case SystemCacheCleanupLevel::standby_only: return {3};
    case SystemCacheCleanupLevel::modified_and_standby: return {2, 3};
    case SystemCacheCleanupLevel::system_working_sets_modified_and_standby: return {0, 2, 3};
  }
  return {};
}

std::string outcome_of(const SystemCacheCleanupReport& report, const std::vector<std::size_t>& level_steps) {
  const auto all = steps();
  const bool complete = std::all_of(level_steps.begin(), level_steps.end(),
                                    [&](std::size_t i) { return report.*(all[i].flag); });
  if (complete) return "completed";
  const bool any = std::any_of(all.begin(), all.end(), [&](const Step& s) { return report.*(s.flag); });
  return any ? "partial" : "failed";
}

struct Ntdll {
  platform::LibraryHandle module;
  platform::EntryPoint set_system_information;
  platform::EntryPoint adjust_privilege;
};

Result<Ntdll> load_ntdll(platform::Libraries& libraries) {
  auto module = libraries.load_library("ntdll.dll");
  if (!module) return fail(platform::win32_hresult_text(module.error()));
  auto give_up = [&](const char* message) {
    static_cast<void>(libraries.free_library(*module));
    return fail(message);
  };
  auto set = libraries.get_proc_address(*module, "NtSetSystemInformation");
  if (!set) return give_up("系统缓存实验接口 NtSetSystemInformation 不可用");
  auto adjust = libraries.get_proc_address(*module, "RtlAdjustPrivilege");
  if (!adjust) return give_up("系统缓存实验接口 RtlAdjustPrivilege 不可用");
  return Ntdll{*module, *set, *adjust};
}

struct HeldPrivilege {
  std::uint32_t privilege;
  bool was_enabled;
};

// The privileges this run enabled, each with the state it found; put back in order.
std::vector<HeldPrivilege> enable_privileges(platform::Security& security, const Ntdll& ntdll,
                                             std::vector<std::string>& errors) {
  std::vector<HeldPrivilege> held;
  for (std::uint32_t privilege : {kIncreaseQuotaPrivilege, kProfileSingleProcessPrivilege}) {
    const auto change = security.rtl_adjust_privilege(ntdll.adjust_privilege, privilege, true, false);
    if (nt_failed(change.status)) {
      errors.push_back("启用系统缓存权限 " + std::to_string(privilege) + " 失败：NTSTATUS " + text::hex32(change.status));
      continue;
    }
    held.push_back({privilege, change.was_enabled});
  }
  return held;
}

void restore_privileges(platform::Security& security, const Ntdll& ntdll, const std::vector<HeldPrivilege>& held,
                        std::vector<std::string>& errors) {
  for (const auto& h : held) {
    const auto change = security.rtl_adjust_privilege(ntdll.adjust_privilege, h.privilege, h.was_enabled, false);
    if (nt_failed(change.status))
      errors.push_back("恢复系统缓存权限 " + std::to_string(h.privilege) + " 失败：NTSTATUS " + text::hex32(change.status));
  }
}

Result<SystemCacheCleanupReport> run_locked(GamesContext& context, SystemCacheCleanupLevel level) {
  auto& platform = context.platform;
  auto before = read_system_memory(platform);
  if (!before) return std::unexpected(before.error());
  auto ntdll = load_ntdll(platform.libraries);
  if (!ntdll) return std::unexpected(ntdll.error());
  SystemCacheCleanupReport report;
  report.level = level;
  const auto held = enable_privileges(platform.security, *ntdll, report.errors);
  const auto all = steps();
  const auto level_steps = steps_of(level);
  for (std::size_t i : level_steps) {
    const Step& step = all[i];
    const std::uint32_t status =
        platform.ntdll_information.set_system_information(ntdll->set_system_information, step.information_class,
                                                          step.buffer);
    if (!nt_failed(status)) {
      report.*(step.flag) = true;
      continue;
    }
    report.errors.push_back(std::string(step.failure_prefix) + "系统缓存命令 " + std::to_string(step.information_class) +
                            " 被 Windows 拒绝：NTSTATUS " + text::hex32(status));
  }
  restore_privileges(platform.security, *ntdll, held, report.errors);
  platform.clock.sleep_for(kSettlePause);
  auto after = read_system_memory(platform);
  if (!after) {
    static_cast<void>(platform.libraries.free_library(ntdll->module));
    return std::unexpected(after.error());
  }
  report.outcome = outcome_of(report, level_steps);
  report.completed_at_unix_ms = platform.clock.unix_ms_or_zero();
  // A library or process list that cannot be read may hide a running game.
  report.game_active = is_library_game_running(context).value_or(true);
  report.available_memory_delta_bytes =
      static_cast<std::int64_t>(after->available_physical_bytes - before->available_physical_bytes);
  report.before_system = std::move(*before);
  report.after_system = std::move(*after);
  report.warning = std::string(kSystemCacheNotice);
  static_cast<void>(platform.libraries.free_library(ntdll->module));
  return report;
}

}  // namespace

Result<SystemCacheCleanupReport> memory_optimizer_system_cache_cleanup(GamesContext& context,
                                                                       SystemCacheCleanupLevel level) {
  std::lock_guard lock(context.state.system_cache_lock);
  return run_locked(context, level);
}

}  // namespace kova::games::memory
