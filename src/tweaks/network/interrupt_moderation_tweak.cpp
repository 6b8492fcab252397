#include <algorithm>

#include "core/text.h"
#include "tweaks/network/adapter_queries.h"
#include "tweaks/network/adapter_tweaks.h"
#include "tweaks/tweak_definitions.h"

namespace kova::tweaks {
namespace {

// Interrupt moderation "Medium", compared as text exactly.
constexpr const char* kMedium = "2";

bool supported(const std::vector<NicAdapterState>& rows) {
  return !rows.empty() && std::all_of(rows.begin(), rows.end(), [](const auto& r) {
    return std::find(r.ValidValues.begin(), r.ValidValues.end(), kMedium) != r.ValidValues.end();
  });
}

bool applied(const std::vector<NicAdapterState>& rows) {
  return supported(rows) &&
         std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.Value == kMedium; });
}

bool blank(const std::string& s) { return text::trim_unicode_space(s).empty(); }

Result<std::vector<NicAdapterState>> parse_moderation_snapshot(const json::Value& value) {
  auto rows = json::decode<std::vector<NicAdapterState>>(value);
  if (!rows) return fail("无效的网卡中断节流快照: " + json::error_into_message(rows.error()));
  if (rows->empty() ||
      std::any_of(rows->begin(), rows->end(), [](const auto& r) { return blank(r.Name); }))
    return fail("无效的网卡中断节流快照: 未记录逐网卡原始值");
  return std::move(*rows);
}

class NicInterruptModeration final : public Tweak {
 public:
  explicit NicInterruptModeration(platform::Platform& platform)
      : programs_(platform.system_programs),
        definition_(*find_tweak_definition("nic_interrupt_moderation_medium")) {}

  const TweakDefinition& definition() const override { return definition_; }

  Result<TweakProbe> probe() override {
    auto rows = read_nic_moderation_states(programs_);
    if (!rows) return fail(rows.error());
    json::Value recorded = json::encode(*rows);
    const bool is_supported = supported(*rows);
    json::Value current = json::Value::map({{"supported", is_supported}, {"adapters", recorded}});
    if (!is_supported)
      current.push("action_hint", "当前物理网卡驱动不提供 Medium 值；已跳过，不会强行写入。");
    return TweakProbe{recorded, std::move(current), applied(*rows)};
  }

  Result<void> apply() override {
    auto rows = read_nic_moderation_states(programs_);
    if (!rows) return fail(rows.error());
    // A partly supported set of adapters is never changed.
    if (!supported(*rows)) return fail("当前物理网卡驱动不支持 Medium（目标值 2），已安全跳过");
    for (const auto& r : *rows)
      if (r.Value != kMedium)
        if (auto w = set_nic_moderation_value(programs_, r.Name, kMedium); !w) return w;
    return {};
  }

  std::expected<void, TweakApplyFailure> apply_with_snapshot(const json::Value&) override {
    if (auto r = apply(); !r) return std::unexpected(TweakApplyFailure{r.error().message, true});
    return {};
  }

  Result<bool> verify_applied() override {
    auto rows = read_nic_moderation_states(programs_);
    if (!rows) return fail(rows.error());
    return applied(*rows);
  }

  Result<void> restore_snapshot(const json::Value& original_value) override {
    auto recorded = parse_moderation_snapshot(original_value);
    if (!recorded) return fail(recorded.error());
    for (const auto& r : *recorded)
      if (auto w = set_nic_moderation_value(programs_, r.Name, r.Value); !w) return w;
    return {};
  }

  Result<void> validate_snapshot(const json::Value& original_value) override {
    auto recorded = parse_moderation_snapshot(original_value);
    if (!recorded) return fail(recorded.error());
    if (std::any_of(recorded->begin(), recorded->end(),
                    [](const auto& r) { return blank(r.Value); }))
      return fail("网卡中断节流快照缺少逐网卡原始值");
    return {};
  }

  bool supports_default_reset() const override { return false; }
  Result<void> reset_to_default() override { return refuse_default_reset(definition_.id); }

 private:
  platform::SystemPrograms& programs_;
  const TweakDefinition& definition_;
};

}  // namespace

std::unique_ptr<Tweak> make_nic_interrupt_moderation(platform::Platform& platform) {
  return std::make_unique<NicInterruptModeration>(platform);
}

}  // namespace kova::tweaks
