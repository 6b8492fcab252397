/*
 * Runs one cleanup from start to finish: settings, first system reading, game check, target
 * selection, trimming, second reading, report. memory_optimizer_cleanup lowers the calling
 * thread's priority and takes the lock in the shared context state, then run_cleanup does the
 * steps in order and leaves at the first one that fails. The report is filled in stages, so the
 * totals are settled only after the system cache branch has stored its result, and saving comes
 * last.
 */
#include "games/memory/memory_cleanup_run.h"

#include <mutex>

#include "games/games_context.h"
#include "games/memory/background_priority_journal.h"
#include "games/memory/cleanup_targets.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/json_document.h"

namespace kova::games::memory {
namespace {

// Relative to the process's priority class, where 0 is normal.
constexpr int kThreadPriorityBelowNormal = -1;

constexpr const char* kDefaultWarning =
    "统一强力模式会对每个安全后台目标最多执行三轮进程级工作集裁剪，并优先处理工作集较大的浏览器子进程；如果连续一轮释放很少会提前停止。之后重新访问可能产生缺页。后台优先级被其他程序接管或权限不足时会保留原值，不阻断工作集清理。全局缓存动作仅在“终极手动清理”中执行，不修改页面文件，也不会对游戏进程执行清理。";
constexpr const char* kSystemCacheWarning =
    "手动清理已执行最多三轮后台工作集裁剪，并追加完整系统缓存清理；如果连续一轮释放很少会提前停止。可能增加缺页、磁盘写入、资源重新加载和短暂卡顿。自动清理只执行后台进程级路径，不会自动清空全局缓存。";
constexpr const char* kSystemCacheNotStarted = " 系统级清理未能启动：";
constexpr const char* kGameSystemCacheError = "检测到游戏正在运行，已跳过全局系统缓存清理以避免裁剪游戏驻留页";
constexpr const char* kGameWarning =
    "游戏运行期间只执行后台进程级工作集裁剪；全局系统缓存清理已跳过，避免影响游戏驻留页。";

// The calling thread works below normal for the run and gets its priority back on
// every path; a thread already below normal keeps its own.
class BelowNormalThread {
 public:
  // A thread at 0 or above goes to -1 and later returns to its old value. One at -2 stays there,
  // since setting -1 would raise it. When the current priority cannot be read, nothing is changed
  // because there would be no value to restore.
  explicit BelowNormalThread(platform::Priorities& priorities) : priorities_(priorities) {
    auto current = priorities_.current_thread_priority();
    if (!current || *current < 0) return;
    if (priorities_.set_current_thread_priority(kThreadPriorityBelowNormal)) {
      // Recorded only after the change succeeded, so the destructor never sets a priority that
      // this object did not replace.
      restore_ = *current;
      restores_ = true;
    }
  }
  ~BelowNormalThread() {
    if (restores_) static_cast<void>(priorities_.set_current_thread_priority(restore_));
  }
  // A copy would restore the priority a second time, possibly while the run is still going.
  BelowNormalThread(const BelowNormalThread&) = delete;
  BelowNormalThread& operator=(const BelowNormalThread&) = delete;

 private:
  platform::Priorities& priorities_;
  // A plain flag, not an optional: GCC 12 at -O1 takes an optional here for one read
  // before it is set (-Wmaybe-uninitialized).
  int restore_ = 0;
  bool restores_ = false;
};

// The unsigned subtraction wraps and the cast reads the result as signed: after 3 and before 5
// gives -2. A positive result means the figure grew during the run.
std::int64_t wrapping_delta(std::uint64_t after, std::uint64_t before) { return static_cast<std::int64_t>(after - before); }

// Must be called again whenever after_system is replaced, as the deltas are stored values and do
// not follow it.
void set_system_deltas(MemoryCleanupReport& report) {
  report.available_memory_delta_bytes =
      wrapping_delta(report.after_system.available_physical_bytes, report.before_system.available_physical_bytes);
  report.commit_delta_bytes = wrapping_delta(report.after_system.commit_used_bytes, report.before_system.commit_used_bytes);
}

// Steps after the lock is held and the calling thread runs below normal.
Result<MemoryCleanupReport> run_cleanup(GamesContext& context, bool automatic, const std::stop_token& stop) {
  auto& platform = context.platform;
  // Journals of instances gone since the last run can restore nothing.
  prune_stale_memory_priority_journals(context);
  auto settings = load_memory_settings(context);
  if (!settings) return std::unexpected(settings.error());
  // Taken before selection and trimming so that the deltas cover the whole effect of the run.
  auto before = read_system_memory(platform);
  if (!before) return std::unexpected(before.error());
  // Asked before anything is trimmed: when it cannot be told, nothing is trimmed or purged.
  auto running = is_library_game_running(context);
  if (!running) return std::unexpected(running.error());
  const bool game_active = *running;
  auto selected = select_memory_targets(context);
  if (!selected) return std::unexpected(selected.error());
  auto ordered = order_cleanup_candidates(measure_cleanup_candidates(platform, std::move(*selected)));
  // The ordered list is handed over here; its results become the report's targets, which the
  // totals are later computed from.
  auto targets = trim_targets_in_turn(context, std::move(ordered), *settings, stop);
  // Trims already done are not undone by a stop; only the second reading and everything after it
  // are left out.
  if (stop.stop_requested()) return fail(std::string(kCleanupStoppedByQuit));
  auto after = read_system_memory(platform);
  if (!after) return std::unexpected(after.error());

  MemoryCleanupReport report;
  report.mode = settings->mode;
  report.game_active = game_active;
  report.automatic = automatic;
  report.before_system = std::move(*before);
  report.after_system = std::move(*after);
  report.targets = std::move(targets);
  set_system_deltas(report);
  report.completed_at_unix_ms = platform.clock.unix_ms_or_zero();
  report.warning = kDefaultWarning;

  // An automatic run enters neither branch, so its report has no system cache result and no system
  // cache error, whether or not a game is active.
  if (!automatic && game_active) {
    report.system_cache_error = kGameSystemCacheError;
    report.warning = kGameWarning;
  } else if (!automatic) {
    auto cache = memory_optimizer_system_cache_cleanup(context, SystemCacheCleanupLevel::ultimate);
    if (cache) {
      // The cache cleanup brings its own later reading. It replaces the one taken after trimming,
      // and the deltas are computed again so that they cover both steps. This copy has to come
      // before the report is moved away below.
      report.after_system = cache->after_system;
      set_system_deltas(report);
      report.warning = kSystemCacheWarning;
      report.system_cache = std::move(*cache);
    } else {
      // A failed cache cleanup does not fail the run: the trimming results still stand, and the
      // error goes into the report and its warning.
      report.system_cache_error = cache.error().message;
      report.warning = std::string(kDefaultWarning) + kSystemCacheNotStarted + cache.error().message;
    }
  }
  // Needs both the targets and system_cache in place, because the outcome depends on them.
  settle_cleanup_totals(report);
  // A report that cannot be saved makes the whole run answer with an error, even though the
  // trimming has taken place.
  if (auto saved = save_memory_last_report(context, report); !saved) return std::unexpected(saved.error());
  return report;
}

}  // namespace

void settle_cleanup_totals(MemoryCleanupReport& report) {
  // Starting from zero lets the function run on a report that already carries totals without
  // counting them twice.
  report.working_set_released_bytes = 0;
  report.cleanup_completed_targets = report.cleanup_failed_targets = report.cleanup_skipped_targets = 0;
  report.priority_warning_targets = report.priority_notice_targets = 0;
  for (const auto& t : report.targets) {
    if (t.now_protected) continue;
    report.working_set_released_bytes += t.working_set_released_bytes;
    const bool skipped = t.status == "skipped";
    // Completed means neither an error nor skipped. The error and skipped counts are independent
    // of each other, so a target with both adds to each, and the priority counts are independent
    // of all three.
    if (!t.cleanup_error && !skipped) ++report.cleanup_completed_targets;
    if (t.cleanup_error) ++report.cleanup_failed_targets;
    if (skipped) ++report.cleanup_skipped_targets;
    if (t.priority_error) ++report.priority_warning_targets;
    if (t.priority_notice) ++report.priority_notice_targets;
  }
  const auto completed = report.cleanup_completed_targets, failed = report.cleanup_failed_targets;
  // The order decides: 3 completed and 1 failed is "partial" even when 0 bytes were released. If
  // every counted target was skipped, both numbers are 0 and the outcome is "no_targets".
  if (completed > 0 && failed > 0) report.outcome = "partial";
  else if (completed > 0 && report.working_set_released_bytes == 0) report.outcome = "no_measurable_gain";
  else if (completed > 0) report.outcome = "effective";
  else if (failed > 0) report.outcome = "failed";
  else report.outcome = "no_targets";
  // A purge that worked is a gain the target figures cannot show; one that failed is not.
  if (report.outcome == "no_measurable_gain" && report.system_cache && report.system_cache->outcome != "failed")
    report.outcome = "effective";
}

Result<MemoryCleanupReport> memory_optimizer_cleanup(GamesContext& context, bool automatic,
                                                     const std::stop_token& stop) {
  // Declared before the lock, so it is destroyed after it: the lock is released first and the
  // priority restored second. A refused call also passes through this change and its restoration.
  BelowNormalThread below_normal(context.platform.priorities);
  std::unique_lock lock(context.state.memory_cleanup_lock, std::try_to_lock);
  if (!lock.owns_lock()) return fail(std::string(kCleanupBusy));
  return run_cleanup(context, automatic, stop);
}

// Only decodes; totals and outcome come back as the text holds them until settle_cleanup_totals is
// applied.
Result<MemoryCleanupReport> read_memory_cleanup_report(std::string_view text) {
  return json::decode_text<MemoryCleanupReport>(text);
}

Result<void> save_memory_last_report(GamesContext& context, const MemoryCleanupReport& report) {
  auto folder = storage::app_data_dir(context.platform.environment);
  if (!folder) return std::unexpected(folder.error());
  return storage::write_json_atomic(context.writer, platform::paths::join(*folder, kMemoryLastReportFile), report);
}

}  // namespace kova::games::memory
