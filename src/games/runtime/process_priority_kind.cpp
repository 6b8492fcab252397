#include "games/runtime/process_priority_kind.h"

#include <algorithm>
#include <array>

#include "games/probes/privilege_holder.h"
#include "games/probes/probe_text.h"
#include "games/probes/process_priority_probe.h"
#include "games/probes/running_game.h"
#include "games/runtime/priority_kind.h"
#include "platform/priorities.h"
#include "storage/process_identity.h"

namespace kova::games::runtime {

namespace {

namespace prio = platform::priority;
using probes::read_priority_class;
using probes::system_error_text;

constexpr std::array<std::uint32_t, 3> kTargetClasses{prio::kHighClass, prio::kAboveNormalClass,
                                                      prio::kRealtimeClass};
constexpr std::array<std::uint32_t, 5> kOriginalClasses{prio::kNormalClass, prio::kIdleClass, prio::kHighClass,
                                                        prio::kBelowNormalClass, prio::kAboveNormalClass};

bool is_target_class(std::uint32_t value) { return std::ranges::find(kTargetClasses, value) != kTargetClasses.end(); }

std::string mismatch(std::string_view step, std::uint32_t written, std::uint32_t read) {
  return std::string(step) + "目标为 " + priority_class_name(written) + "，但实际回读为 " + priority_class_name(read);
}

class ProcessPriorityKind final : public PriorityKind {
 public:
  using PriorityKind::PriorityKind;

 protected:
  const Texts& texts() const override {
    static const Texts kTexts{kProcessPriorityJournalFolder,
                              "进程优先级事务日志版本不受支持",
                              "进程优先级缺少恢复日志",
                              {"无法确认恢复目标创建时间: ", "无法确认恢复目标路径: "}};
    return kTexts;
  }
  std::string name(std::uint32_t value) const override { return priority_class_name(value); }
  bool journal_values_valid(const PriorityJournal& journal) const override {
    return std::ranges::find(kOriginalClasses, journal.original_priority) != kOriginalClasses.end() &&
           is_target_class(journal.target_priority);
  }
  bool request_changed(const RuntimeInstanceState& instance, const KindTarget& target) const override {
    return instance.target != target.target_value || instance.policy_revision != target.policy_revision;
  }
  bool change_before_rewrite() const override { return true; }
  std::optional<std::string> first_write_block(const RuntimeKindState& state) const override {
    if (!state.recovery_error) return std::nullopt;
    return "进程优先级恢复未完成，阻止新写入: " + *state.recovery_error;
  }

  Result<RuntimeInstanceState> first_write(RuntimeKindState& state, const KindTarget& target,
                                           const RuntimeWriteGuard& held) override {
    platform::Platform& p = context_.platform;
    auto found = probes::find_running_game_process(context_, target.key.game_id);
    if (!found) return std::unexpected(found.error());
    if (found->pid != target.key.pid || found->creation_time != target.key.creation_time) {
      return fail("运行中游戏实例已变化，拒绝应用进程优先级");
    }
    auto process = probes::open_process_limited_set(p.processes, found->pid);
    if (!process) return std::unexpected(process.error());
    if (auto same = probes::verify_process_image_path(p, process->handle(), *found); !same) {
      return std::unexpected(same.error());
    }
    auto current = read_priority_class(p, process->handle());
    if (!current) return std::unexpected(current.error());
    const std::uint32_t wanted = target.target_value;
    if (*current == prio::kRealtimeClass && wanted != prio::kRealtimeClass) {
      return fail("当前游戏进程为实时优先级，拒绝覆盖外部实时设置");
    }
    if (!is_target_class(wanted)) return fail("不支持的运行时进程优先级目标");
    if (*current == wanted) return new_instance(target, found->image_path, *current, unix_seconds(p.clock));

    auto path = process_priority_journal_path(p.environment, target.key);
    if (!path) return std::unexpected(path.error());
    const PriorityJournal journal{1, target.key, found->image_path, *current, wanted, unix_seconds(p.clock)};
    // Held for the write, its read-back and any rollback; only Realtime needs it.
    std::optional<probes::PrivilegeGuard> privilege;
    if (wanted == prio::kRealtimeClass) {
      auto enabled = context_.state.privileges.enable(p.security, probes::kIncreaseBasePriority);
      if (!enabled) return std::unexpected(enabled.error());
      privilege.emplace(std::move(*enabled));
    }
    if (auto written = write_priority_journal(context_.writer, *path, journal); !written) {
      return std::unexpected(written.error());
    }
    std::optional<std::uint32_t> read_back;
    std::string failure;
    if (auto set = set_priority_class_raw(p, process->handle(), wanted); !set) {
      failure = "设置游戏进程 " + priority_class_name(wanted) + " 失败: " + set.error().message;
    } else if (auto now_class = read_priority_class(p, process->handle()); !now_class) {
      failure = now_class.error().message;
    } else if (*now_class != wanted) {
      read_back = *now_class;
      failure = mismatch("进程优先级写入", wanted, *now_class);
    }
    if (!failure.empty()) {
      std::optional<std::string> unrestored;
      std::string text = roll_back(failure, *path, journal, read_back, held, &unrestored);
      // The game may keep a class the tool set: no further game is written until a
      // restore-all puts it back.
      if (unrestored) state.recovery_error = *unrestored;
      return fail(std::move(text));
    }
    const std::uint64_t now = unix_seconds(p.clock);
    RuntimeInstanceState instance = new_instance(target, found->image_path, *current, now);
    instance.current = wanted;
    instance.phase = phase::kApplied;
    instance.applied_by_tool = true;
    instance.stable = false;
    instance.journal_path = *path;
    instance.window = new_write_attempt_window(now);
    record_write("游戏进程优先级写入");
    return instance;
  }

  void rewrite(RuntimeInstanceState& instance, std::uint64_t now) override {
    auto read = reassert(instance);
    if (!read) {
      instance.phase = phase::kExternalOwner;
      instance.detail = "目标被外部或游戏组件改写，已限频重申: " + read.error().message;
      return;
    }
    instance.current = *read;
    instance.phase = phase::kApplied;
    instance.detail.reset();
    instance.last_check = now;
    instance.stable = false;
    record_write("游戏进程优先级重申");
  }

  Result<std::uint32_t> health_read(const RuntimeInstanceState& instance) override {
    platform::Platform& p = context_.platform;
    auto process = probes::open_process_limited_set(p.processes, instance.key.pid);
    if (!process) return std::unexpected(process.error());
    auto created = storage::process_creation_time(p.processes, instance.key.pid);
    if (!created) return std::unexpected(created.error());
    if (*created != instance.key.creation_time) return fail("进程优先级健康回读检测到 PID 复用");
    return read_priority_class(p, process->handle());
  }

  std::optional<std::string> put_back(probes::LimitedProcess& process, const PriorityJournal& journal,
                                      const std::vector<std::uint32_t>& ours) override {
    platform::Platform& p = context_.platform;
    auto current = read_priority_class(p, process.handle());
    if (!current) return current.error().message;
    // Somebody else set the class since: it is theirs now.
    if (std::ranges::find(ours, *current) == ours.end()) return std::nullopt;
    if (auto set = set_priority_class_raw(p, process.handle(), journal.original_priority); !set) {
      return "恢复游戏进程原优先级失败: " + set.error().message;
    }
    auto after = read_priority_class(p, process.handle());
    if (!after) return after.error().message;
    if (*after != journal.original_priority) return "恢复游戏进程优先级后精确回读不一致";
    return std::nullopt;
  }

 private:
  // The class read after the re-assertion (the target), or why it failed.
  Result<std::uint32_t> reassert(const RuntimeInstanceState& instance) {
    platform::Platform& p = context_.platform;
    auto found = probes::find_running_game_process(context_, instance.key.game_id);
    if (!found) return std::unexpected(found.error());
    if (found->pid != instance.key.pid || found->creation_time != instance.key.creation_time) {
      return fail("运行中游戏实例已变化，拒绝重新应用进程优先级");
    }
    auto process = probes::open_process_limited_set(p.processes, found->pid);
    if (!process) return std::unexpected(process.error());
    if (auto same = probes::verify_process_image_path(p, process->handle(), *found); !same) {
      return std::unexpected(same.error());
    }
    auto current = read_priority_class(p, process->handle());
    if (!current) return std::unexpected(current.error());
    if (*current == instance.target) return *current;
    if (*current == prio::kRealtimeClass) return fail("当前游戏进程为实时优先级，拒绝覆盖外部实时设置");
    std::optional<probes::PrivilegeGuard> privilege;
    if (instance.target == prio::kRealtimeClass) {
      auto enabled = context_.state.privileges.enable(p.security, probes::kIncreaseBasePriority);
      if (!enabled) return std::unexpected(enabled.error());
      privilege.emplace(std::move(*enabled));
    }
    if (auto set = set_priority_class_raw(p, process->handle(), instance.target); !set) {
      return fail("重新应用 " + priority_class_name(instance.target) + " 失败: " + set.error().message);
    }
    auto after = read_priority_class(p, process->handle());
    if (!after) return std::unexpected(after.error());
    if (*after != instance.target) return fail(mismatch("进程优先级重新应用", instance.target, *after));
    return *after;
  }
};

std::vector<KindTarget> kind_targets(const std::vector<ProcessPriorityTarget>& targets) {
  std::vector<KindTarget> out;
  out.reserve(targets.size());
  for (const auto& t : targets) out.push_back({{t.game_id, t.pid, t.creation_time}, t.policy_revision, t.target_class});
  return out;
}

}  // namespace

std::string priority_class_name(std::uint32_t priority_class) {
  if (priority_class == prio::kHighClass) return "High";
  if (priority_class == prio::kAboveNormalClass) return "Above Normal";
  if (priority_class == prio::kRealtimeClass) return "Realtime";
  return probes::format_hex_code(priority_class);
}

Result<void> set_priority_class_raw(platform::Platform& platform, platform::ProcessHandle process,
                                    std::uint32_t priority_class) {
  auto set = platform.priorities.set_priority_class(process, priority_class);
  if (!set) return fail(system_error_text(set.error()));
  return {};
}

std::vector<RuntimeKindOutcome> maintain_game_process_priority(GamesContext& context, RuntimeKindState& state,
                                                               const std::vector<ProcessPriorityTarget>& targets) {
  const RuntimeWriteGuard held(context.state.runtime_write_lock);
  return ProcessPriorityKind(context).maintain(state, kind_targets(targets), held);
}

std::optional<std::string> restore_game_process_priority(GamesContext& context, RuntimeKindState& state) {
  const RuntimeWriteGuard held(context.state.runtime_write_lock);
  ProcessPriorityKind kind(context);
  std::optional<std::string> failures = kind.release_all(state, held);
  if (auto replayed = kind.replay_journals(held)) failures = failures ? *failures + "; " + *replayed : *replayed;
  if (!failures) state.recovery_error.reset();
  return failures;
}

RuntimeKindState recover_process_priority_journal(GamesContext& context) {
  RuntimeKindState state;
  const RuntimeWriteGuard held(context.state.runtime_write_lock);
  state.recovery_error = ProcessPriorityKind(context).replay_journals(held);
  return state;
}

Result<std::string> process_priority_journal_path(platform::Environment& environment, const PriorityInstanceKey& key) {
  return priority_journal_path(environment, kProcessPriorityJournalFolder, key);
}

}  // namespace kova::games::runtime
