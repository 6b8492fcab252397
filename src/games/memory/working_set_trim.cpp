#include "games/memory/working_set_trim.h"

#include <chrono>

#include "games/games_context.h"
#include "games/memory/memory_settings.h"
#include "games/memory/process_memory_priority.h"
#include "games/probes/running_game.h"
#include "storage/process_identity.h"

namespace kova::games::memory {
namespace {

using namespace std::chrono_literals;

// PROCESS_QUERY_INFORMATION | PROCESS_SET_QUOTA.
constexpr std::uint32_t kTrimAccess = platform::kProcessQueryInformation | platform::kProcessSetQuota;
constexpr std::string_view kTrimStep = "工作集";
constexpr std::uint64_t kSmallWorkingSet = 16ull << 20;
constexpr std::uint64_t kLittleGain = 1ull << 20;
constexpr int kMaxRounds = 3;
constexpr auto kTrimSettlePause = 25ms;
constexpr const char* kPriorityKept = "后台内存优先级写入未完成，已保留原值：";

std::optional<std::string> joined(const std::vector<std::string>& texts) {
  if (texts.empty()) return std::nullopt;
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : "；") + t;
  return out;
}

MemoryCleanupTargetReport skipped(std::string name, std::uint32_t pid, std::string warning, bool as_error) {
  MemoryCleanupTargetReport report;
  report.process_name = std::move(name);
  report.pid = pid;
  report.status = "skipped";
  if (as_error) report.error = warning;
  report.cleanup_warning = std::move(warning);
  return report;
}

bool became_interactive(const storage::InteractiveProcesses& interactive, const MemoryCleanupCandidate& target) {
  if (interactive.foreground_pid == target.pid) return true;
  return interactive.visible_pids.contains(target.pid) && !is_browser_process(target.process_name);
}

// The rounds of one opened target and what they leave behind.
class TrimRounds {
 public:
  TrimRounds(platform::Platform& platform, platform::ProcessHandle process, const MemoryCleanupCandidate& target)
      : platform_(platform), process_(process), target_(target) {}

  void run(std::optional<std::uint64_t> previous) {
    for (int round = 1; round <= kMaxRounds; ++round) {
      if (auto emptied = platform_.memory.empty_working_set(process_); emptied) {
        trimmed = true;
      } else {
        round_failures.push_back("第 " + std::to_string(round) + " 轮工作集裁剪失败: " +
                                 platform::win32_hresult_text(emptied.error()));
      }
      rounds = static_cast<std::uint32_t>(round);
      if (round == kMaxRounds) break;
      if (round == 1) {
        auto set = platform_.memory.set_process_working_set_size(process_, platform::kWorkingSetEmpty,
                                                                 platform::kWorkingSetEmpty, 0);
        if (set) trimmed = true;
        else supplementary_failures.push_back("补充工作集裁剪未完成: " + platform::win32_hresult_text(set.error()));
      }
      platform_.clock.sleep_for(kTrimSettlePause);
      auto measured = read_process_memory(platform_, process_, target_.pid, target_.process_name, 0);
      if (!measured) continue;
      const std::uint64_t ws = measured->working_set_bytes;
      if (ws <= kSmallWorkingSet) break;
      if (round >= 2) {
        if (!previous) break;
        const std::uint64_t fall = *previous > ws ? *previous - ws : 0;
        if (fall < kLittleGain) break;
      }
      previous = ws;
    }
  }

  bool trimmed = false;
  std::uint32_t rounds = 0;
  std::vector<std::string> round_failures;
  std::vector<std::string> supplementary_failures;

 private:
  platform::Platform& platform_;
  platform::ProcessHandle process_;
  const MemoryCleanupCandidate& target_;
};

}  // namespace

void record_memory_priority_outcome(const MemoryPriorityOutcome& outcome, MemoryCleanupTargetReport& report) {
  using Kind = MemoryPriorityOutcome::Kind;
  switch (outcome.kind) {
    case Kind::unchanged:
      return;
    case Kind::applied:
      report.priority_applied = true;
      return;
    case Kind::notice:
      report.priority_notice = outcome.text;
      return;
    case Kind::failed:
      if (outcome.text.find("拒绝访问") != std::string::npos || outcome.text.find("权限不足") != std::string::npos)
        return;
      report.priority_error = kPriorityKept + outcome.text;
      return;
  }
}

MemoryCleanupTargetReport trim_target_working_sets(GamesContext& context, MemoryCleanupCandidate target,
                                                   const MemoryOptimizationSettings& settings) {
  auto& platform = context.platform;
  auto handle = platform.processes.open_process(target.pid, kTrimAccess);
  if (!handle)
    return skipped(std::move(target.process_name), target.pid,
                   memory_priority_error_text(target.pid, kTrimStep, handle.error()), true);
  probes::LimitedProcess process(platform.processes, *handle);
  // The pid may name another program by now: only the selected instance is touched.
  auto creation = probes::read_handle_creation_time(platform.processes, *handle);
  if (!creation || *creation != target.creation_time)
    return skipped(std::move(target.process_name), target.pid,
                   "PID " + std::to_string(target.pid) + " 在扫描后已退出或参数已失效，已跳过", true);

  MemoryCleanupTargetReport report;
  report.pid = target.pid;
  auto before = read_process_memory(platform, *handle, target.pid, target.process_name, target.creation_time);
  if (settings.background_memory_priority_enabled)
    record_memory_priority_outcome(lower_background_memory_priority(context, target.pid, target.process_name,
                                                                    target.creation_time, target.exe_path),
                                   report);

  TrimRounds rounds(platform, *handle, target);
  rounds.run(before ? std::optional(before->working_set_bytes) : std::nullopt);
  if (rounds.trimmed) report.cleanup_warning = joined(rounds.supplementary_failures);
  else report.cleanup_error = joined(rounds.round_failures);
  if (!before) report.cleanup_warning = before.error().message;

  platform.clock.sleep_for(kTrimSettlePause);
  auto after = read_process_memory(platform, *handle, target.pid, target.process_name, target.creation_time);
  if (rounds.trimmed && !after)
    report.cleanup_warning = report.cleanup_warning ? *report.cleanup_warning + "；" + after.error().message
                                                    : after.error().message;
  if (before && after) {
    const auto b = before->working_set_bytes, a = after->working_set_bytes;
    report.working_set_released_bytes = b > a ? b - a : 0;
    report.private_bytes_delta = static_cast<std::int64_t>(after->private_bytes - before->private_bytes);
  }
  if (!rounds.trimmed) report.status = "failed";
  else if (report.priority_error || report.priority_notice) report.status = "cleaned_with_notice";
  else report.status = "cleaned";
  report.cleanup_rounds = rounds.rounds;
  report.error = report.cleanup_error;
  if (before) report.before = std::move(*before);
  if (after) report.after = std::move(*after);
  report.process_name = std::move(target.process_name);
  return report;
}

std::vector<MemoryCleanupTargetReport> trim_targets_in_turn(GamesContext& context,
                                                            std::vector<MeasuredCleanupCandidate> targets,
                                                            const MemoryOptimizationSettings& settings,
                                                            const std::stop_token& stop) {
  std::vector<MemoryCleanupTargetReport> reports;
  reports.reserve(targets.size());
  for (auto& measured : targets) {
    if (stop.stop_requested()) break;
    auto& target = measured.candidate;
    // The window picture changes while earlier targets are trimmed.
    if (became_interactive(storage::interactive_process_ids(context.platform.windows), target)) {
      reports.push_back(skipped(std::move(target.process_name), target.pid, kTargetBecameInteractive, false));
      continue;
    }
    reports.push_back(trim_target_working_sets(context, std::move(target), settings));
  }
  return reports;
}

}  // namespace kova::games::memory
