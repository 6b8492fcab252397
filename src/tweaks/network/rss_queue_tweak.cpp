#include <algorithm>
#include <cctype>

#include "core/text.h"
#include "tweaks/network/adapter_queries.h"
#include "tweaks/network/adapter_tweak.h"
#include "tweaks/network/adapter_tweaks.h"

namespace kova::tweaks {
namespace {

constexpr std::uint32_t kTargetQueues = 2;
constexpr const char* kEmptySnapshot =
    "无效的 RSS 快照: 未记录任何网卡；这是旧版本空快照，不能用于精确回滚";

bool within_target(const std::vector<RssAdapterState>& adapters) {
  return !adapters.empty() && std::all_of(adapters.begin(), adapters.end(), [](const auto& a) {
    return a.Queues == 1 || a.Queues == 2;
  });
}

bool same_guid(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && text::equal_ignoring_ascii_case(*a, *b);
}

bool same_adapter(const RssAdapterState& recorded, const RssAdapterState& present) {
  return same_guid(recorded.InterfaceGuid, present.InterfaceGuid) ||
         recorded.Name == present.Name ||
         (recorded.InterfaceDescription && present.InterfaceDescription &&
          *recorded.InterfaceDescription == *present.InterfaceDescription);
}

const RssAdapterState* named(const std::vector<RssAdapterState>& adapters,
                             const std::string& name) {
  for (const auto& a : adapters)
    if (a.Name == name) return &a;
  return nullptr;
}

Result<std::vector<RssAdapterState>> parse_rss_snapshot(const json::Value& value) {
  if (value.is_object() && value.size() == 0) return fail(kEmptySnapshot);
  auto adapters = json::decode<std::vector<RssAdapterState>>(value);
  if (!adapters) return fail("无效的 RSS 快照: " + json::error_into_message(adapters.error()));
  if (adapters->empty()) return fail(kEmptySnapshot);
  for (const auto& a : *adapters)
    if (text::trim_unicode_space(a.Name).empty() || a.Queues == 0)
      return fail("无效的 RSS 快照: 网卡名称或队列数缺失");
  return std::move(*adapters);
}

struct PlanEntry {
  std::string name;  // of the present adapter
  std::uint32_t queues;
};

// Pairs every recorded adapter with a present one before anything is written.
Result<std::vector<PlanEntry>> match_adapters(const std::vector<RssAdapterState>& recorded,
                                              const std::vector<RssAdapterState>& present) {
  std::vector<bool> taken(present.size(), false);
  std::vector<PlanEntry> plan;
  std::vector<const RssAdapterState*> left_over;
  for (const auto& r : recorded) {
    bool paired = false;
    for (std::size_t i = 0; i < present.size() && !paired; ++i)
      if (!taken[i] && same_adapter(r, present[i])) {
        taken[i] = true;
        plan.push_back({present[i].Name, r.Queues});
        paired = true;
      }
    if (!paired) left_over.push_back(&r);
  }
  if (left_over.empty()) return plan;
  const auto free_count = std::count(taken.begin(), taken.end(), false);
  if (left_over.size() == 1 && free_count == 1) {
    const auto free = std::find(taken.begin(), taken.end(), false) - taken.begin();
    plan.push_back({present[static_cast<std::size_t>(free)].Name, left_over[0]->Queues});
    return plan;
  }
  std::string names;
  for (const auto* r : left_over) names += (names.empty() ? "" : ", ") + r->Name;
  return fail("RSS 快照中的网卡无法安全匹配当前设备: " + names + "；请刷新网卡状态后重试");
}

class RssQueueCount final : public AdapterTweak<RssAdapterState> {
 public:
  explicit RssQueueCount(platform::Platform& platform)
      : AdapterTweak(platform, "rss_queue_count") {}

  Result<void> restore_snapshot(const json::Value& original_value) override {
    auto recorded = parse_rss_snapshot(original_value);
    if (!recorded) return fail(recorded.error());
    auto present = read_rss_adapter_states(programs_);
    if (!present) return fail(present.error());
    auto plan = match_adapters(*recorded, *present);
    if (!plan) return fail(plan.error());
    for (const auto& entry : *plan) {
      const auto* now = named(*present, entry.name);
      if (now && now->Queues == entry.queues) continue;
      if (auto r = set_rss_queue_count(programs_, entry.name, entry.queues); !r) return r;
    }
    auto after = read_rss_adapter_states(programs_);
    if (!after) return fail(after.error());
    for (const auto& entry : *plan) {
      const auto* found = named(*after, entry.name);
      if (!found || found->Queues != entry.queues)
        return fail("RSS 回滚后回读不一致: " + entry.name + " 预期 " +
                    std::to_string(entry.queues) + "，实际 " +
                    (found ? "Some(" + std::to_string(found->Queues) + ")" : std::string("None")));
    }
    return {};
  }

  Result<void> validate_snapshot(const json::Value& original_value) override {
    auto recorded = parse_rss_snapshot(original_value);
    if (!recorded) return fail(recorded.error());
    return {};
  }

 private:
  Result<Rows> read_rows() override { return read_rss_adapter_states(programs_); }
  bool applied(const Rows& adapters) override { return within_target(adapters); }
  json::Value current_value(const Rows& adapters, const json::Value& recorded) override {
    if (!within_target(adapters)) return recorded;
    return json::Value::map(
        {{"adapters", recorded},
         {"action_hint",
          "当前队列数符合目标；若没有有效快照，原始队列数无法确认，不能安全恢复。"}});
  }
  std::optional<std::string_view> apply_refusal(const Rows& adapters) override {
    if (adapters.empty()) return "未找到公开 *NumRssQueues 属性的物理网卡";
    return std::nullopt;
  }
  // Apply lowers only counts above the target; an adapter reporting 0 queues is left
  // alone, though it does not count as applied.
  bool on_target(const RssAdapterState& a) override { return a.Queues <= kTargetQueues; }
  Result<void> change_to_target(const RssAdapterState& a) override {
    return set_rss_queue_count(programs_, a.Name, kTargetQueues);
  }
};

}  // namespace

std::unique_ptr<Tweak> make_rss_queue_count(platform::Platform& platform) {
  return std::make_unique<RssQueueCount>(platform);
}

}  // namespace kova::tweaks
