#include "games/runtime/io_priority_kind.h"

#include <algorithm>

#include "games/probes/probe_calls.h"
#include "games/probes/probe_text.h"
#include "games/probes/running_game.h"
#include "games/runtime/priority_kind.h"

namespace kova::games::runtime {

namespace {

using probes::format_hex_code;
using probes::kIoPriorityHigh;

class IoPriorityKind final : public PriorityKind {
 public:
  using PriorityKind::PriorityKind;

 protected:
  const Texts& texts() const override {
    static const Texts kTexts{kIoJournalFolder, "I/O 优先级事务日志版本不受支持", "I/O 优先级缺少恢复日志", {"", ""}};
    return kTexts;
  }
  std::string name(std::uint32_t value) const override { return probes::io_priority_name(value); }
  bool journal_values_valid(const PriorityJournal& journal) const override {
    return journal.original_priority < kIoPriorityHigh && journal.target_priority == kIoPriorityHigh;
  }
  bool request_changed(const RuntimeInstanceState& instance, const KindTarget& target) const override {
    return instance.policy_revision != target.policy_revision;
  }
  bool change_before_rewrite() const override { return false; }
  std::optional<std::string> first_write_block(const RuntimeKindState&) const override { return std::nullopt; }

  Result<RuntimeInstanceState> first_write(RuntimeKindState&, const KindTarget& target,
                                           const RuntimeWriteGuard& held) override {
    platform::Platform& p = context_.platform;
    const std::uint64_t now = unix_seconds(p.clock);
    auto found = probes::find_running_game_process(context_, target.key.game_id);
    if (!found) return std::unexpected(found.error());
    if (found->pid != target.key.pid || found->creation_time != target.key.creation_time) {
      return fail("运行中游戏实例已变化，拒绝应用 I/O High");
    }
    auto process = probes::open_process_limited_set(p.processes, found->pid);
    if (!process) return std::unexpected(process.error());
    if (auto same = probes::verify_process_image_path(p, process->handle(), *found); !same) {
      return std::unexpected(same.error());
    }
    auto api = probes::load_ntdll_process_information(p);
    if (!api) return std::unexpected(api.error());
    auto current = api->query_io_priority(process->handle());
    if (!current) return std::unexpected(current.error());
    if (*current > kIoPriorityHigh) return fail("当前游戏为 Critical I/O 优先级，拒绝覆盖或降级");
    if (*current == kIoPriorityHigh) return new_instance(target, found->image_path, *current, now);

    auto privilege = context_.state.privileges.enable(p.security, probes::kIncreaseBasePriority);
    if (!privilege) return std::unexpected(privilege.error());
    auto path = io_priority_journal_path(p.environment, target.key);
    if (!path) return std::unexpected(path.error());
    const PriorityJournal journal{1, target.key, found->image_path, *current, kIoPriorityHigh, now};
    if (auto written = write_priority_journal(context_.writer, *path, journal); !written) {
      return std::unexpected(written.error());
    }
    std::optional<std::uint32_t> read_back;
    std::string failure;
    if (const auto status = api->set_io_priority(process->handle(), kIoPriorityHigh); probes::status_failed(status)) {
      failure = "设置游戏 I/O High 失败: " + format_hex_code(status);
    } else if (auto now_value = api->query_io_priority(process->handle()); !now_value) {
      // High may be in place unseen: it is rolled back like a wrong value, so the
      // game never stays raised without a journal the tool keeps track of.
      failure = now_value.error().message;
    } else if (*now_value != kIoPriorityHigh) {
      read_back = *now_value;
      failure = "I/O High 写入后精确回读不一致";
    }
    if (!failure.empty()) return fail(roll_back(failure, *path, journal, read_back, held));

    RuntimeInstanceState instance = new_instance(target, found->image_path, *current, now);
    instance.current = kIoPriorityHigh;
    instance.phase = phase::kApplied;
    instance.applied_by_tool = true;
    instance.stable = false;
    instance.journal_path = *path;
    instance.window = new_write_attempt_window(now);
    record_write("游戏 I/O 优先级写入");
    return instance;
  }

  void rewrite(RuntimeInstanceState& instance, std::uint64_t) override {
    auto failed = reassert(instance);
    instance.rewrite_due = 0;
    if (failed) {
      instance.phase = phase::kDegraded;
      instance.detail = *failed;
      return;
    }
    instance.current = instance.target;
    instance.phase = phase::kReapplied;
    instance.detail.reset();
    record_write("游戏 I/O 优先级重申");
  }

  Result<std::uint32_t> health_read(const RuntimeInstanceState& instance) override {
    platform::Platform& p = context_.platform;
    auto process = probes::open_process_limited_set(p.processes, instance.key.pid);
    if (!process) return std::unexpected(process.error());
    auto api = probes::load_ntdll_process_information(p);
    if (!api) return std::unexpected(api.error());
    return api->query_io_priority(process->handle());
  }

  std::optional<std::string> put_back(probes::LimitedProcess& process, const PriorityJournal& journal,
                                      const std::vector<std::uint32_t>& ours) override {
    platform::Platform& p = context_.platform;
    auto api = probes::load_ntdll_process_information(p);
    if (!api) return api.error().message;
    auto privilege = context_.state.privileges.enable(p.security, probes::kIncreaseBasePriority);
    if (!privilege) return privilege.error().message;
    auto current = api->query_io_priority(process.handle());
    if (!current) return current.error().message;
    // Somebody else set the value since: it is theirs now.
    if (std::ranges::find(ours, *current) == ours.end()) return std::nullopt;
    const auto status = api->set_io_priority(process.handle(), journal.original_priority);
    if (probes::status_failed(status)) return "恢复游戏 I/O 优先级失败: " + format_hex_code(status);
    auto after = api->query_io_priority(process.handle());
    if (!after) return after.error().message;
    if (*after != journal.original_priority) return "恢复游戏 I/O 优先级后精确回读不一致";
    return std::nullopt;
  }

 private:
  std::optional<std::string> reassert(const RuntimeInstanceState& instance) {
    platform::Platform& p = context_.platform;
    auto found = probes::find_running_game_process(context_, instance.key.game_id);
    if (!found) return found.error().message;
    if (found->pid != instance.key.pid || found->creation_time != instance.key.creation_time) return "游戏实例已变化";
    auto process = probes::open_process_limited_set(p.processes, found->pid);
    if (!process) return process.error().message;
    if (auto same = probes::verify_process_image_path(p, process->handle(), *found); !same) {
      return same.error().message;
    }
    auto api = probes::load_ntdll_process_information(p);
    if (!api) return api.error().message;
    auto privilege = context_.state.privileges.enable(p.security, probes::kIncreaseBasePriority);
    if (!privilege) return privilege.error().message;
    auto current = api->query_io_priority(process->handle());
    if (!current) return current.error().message;
    if (*current == instance.target) return std::nullopt;
    const auto status = api->set_io_priority(process->handle(), instance.target);
    if (probes::status_failed(status)) return "重新应用 I/O High 失败: " + format_hex_code(status);
    auto after = api->query_io_priority(process->handle());
    if (!after) return after.error().message;
    if (*after != instance.target) return "重新应用 I/O High 后回读不一致";
    return std::nullopt;
  }
};

std::vector<KindTarget> kind_targets(const std::vector<RuntimePolicyTarget>& targets) {
  std::vector<KindTarget> out;
  out.reserve(targets.size());
  for (const auto& t : targets) {
    out.push_back({{t.game_id, t.pid, t.creation_time}, t.policy_revision, kIoPriorityHigh});
  }
  return out;
}

}  // namespace

std::vector<RuntimeKindOutcome> maintain_game_io_priority(GamesContext& context, RuntimeKindState& state,
                                                          const std::vector<RuntimePolicyTarget>& targets) {
  const RuntimeWriteGuard held(context.state.runtime_write_lock);
  return IoPriorityKind(context).maintain(state, kind_targets(targets), held);
}

std::optional<std::string> restore_game_io_priority(GamesContext& context, RuntimeKindState& state) {
  const RuntimeWriteGuard held(context.state.runtime_write_lock);
  return IoPriorityKind(context).release_all(state, held);
}

RuntimeKindState recover_io_priority_journal(GamesContext& context) {
  const RuntimeWriteGuard held(context.state.runtime_write_lock);
  RuntimeKindState state;
  state.recovery_error = IoPriorityKind(context).replay_journals(held);
  return state;
}

Result<std::string> io_priority_journal_path(platform::Environment& environment, const PriorityInstanceKey& key) {
  return priority_journal_path(environment, kIoJournalFolder, key);
}

}  // namespace kova::games::runtime
