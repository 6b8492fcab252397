#include <algorithm>

#include "core/text.h"
#include "tweaks/network/adapter_queries.h"
#include "tweaks/network/adapter_tweaks.h"
#include "tweaks/tweak_definitions.h"

namespace kova::tweaks {
namespace {

constexpr std::uint32_t kNetbiosDisabled = 2;

bool all_disabled(const std::vector<NetbiosAdapterState>& adapters) {
  return !adapters.empty() && std::all_of(adapters.begin(), adapters.end(), [](const auto& a) {
    return a.Option == kNetbiosDisabled;
  });
}

Result<std::vector<NetbiosAdapterState>> parse_snapshot(const json::Value& value) {
  auto adapters = json::decode<std::vector<NetbiosAdapterState>>(value);
  if (!adapters) return fail("无效的 NetBIOS 快照: " + json::error_into_message(adapters.error()));
  return std::move(*adapters);
}

class NetbiosOff final : public Tweak {
 public:
  explicit NetbiosOff(platform::Platform& platform)
      : programs_(platform.system_programs), definition_(*find_tweak_definition("netbios_off")) {}

  const TweakDefinition& definition() const override { return definition_; }

  Result<TweakProbe> probe() override {
    auto adapters = read_netbios_adapter_states(programs_);
    if (!adapters) return fail(adapters.error());
    json::Value recorded = json::encode(*adapters);
    return TweakProbe{recorded, recorded, all_disabled(*adapters)};
  }

  Result<void> apply() override {
    auto adapters = read_netbios_adapter_states(programs_);
    if (!adapters) return fail(adapters.error());
    if (adapters->empty()) return fail("未找到启用 IP 的网络适配器");
    for (const auto& a : *adapters)
      if (a.Option != kNetbiosDisabled)
        if (auto r = set_netbios_option(programs_, a.SettingID, kNetbiosDisabled); !r) return r;
    return {};
  }

  std::expected<void, TweakApplyFailure> apply_with_snapshot(const json::Value&) override {
    if (auto r = apply(); !r) return std::unexpected(TweakApplyFailure{r.error().message, true});
    return {};
  }

  Result<bool> verify_applied() override {
    auto adapters = read_netbios_adapter_states(programs_);
    if (!adapters) return fail(adapters.error());
    return all_disabled(*adapters);
  }

  Result<void> restore_snapshot(const json::Value& original_value) override {
    auto recorded = parse_snapshot(original_value);
    if (!recorded) return fail(recorded.error());
    // Every recorded adapter is set, also one already at its option: the record is
    // the truth, not what the system says now.
    for (const auto& a : *recorded)
      if (auto r = set_netbios_option(programs_, a.SettingID, a.Option); !r) return r;
    return {};
  }

  Result<void> validate_snapshot(const json::Value& original_value) override {
    auto recorded = parse_snapshot(original_value);
    if (!recorded) return fail(recorded.error());
    const bool usable =
        !recorded->empty() && std::all_of(recorded->begin(), recorded->end(), [](const auto& a) {
          return !text::trim_unicode_space(a.SettingID).empty() && a.Option <= 2;
        });
    if (!usable) return fail("无效的 NetBIOS 快照: 网卡记录为空或字段越界");
    return {};
  }

  bool supports_default_reset() const override { return false; }
  Result<void> reset_to_default() override { return refuse_default_reset(definition_.id); }

 private:
  platform::SystemPrograms& programs_;
  const TweakDefinition& definition_;
};

}  // namespace

std::unique_ptr<Tweak> make_netbios_off(platform::Platform& platform) {
  return std::make_unique<NetbiosOff>(platform);
}

}  // namespace kova::tweaks
