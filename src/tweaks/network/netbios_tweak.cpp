#include <algorithm>

#include "core/text.h"
#include "tweaks/network/adapter_queries.h"
#include "tweaks/network/adapter_tweak.h"
#include "tweaks/network/adapter_tweaks.h"

namespace kova::tweaks {
namespace {

constexpr std::uint32_t kNetbiosDisabled = 2;

Result<std::vector<NetbiosAdapterState>> parse_netbios_snapshot(const json::Value& value) {
  auto adapters = json::decode<std::vector<NetbiosAdapterState>>(value);
  if (!adapters) return fail("无效的 NetBIOS 快照: " + json::error_into_message(adapters.error()));
  return std::move(*adapters);
}

class NetbiosOff final : public AdapterTweak<NetbiosAdapterState> {
 public:
  explicit NetbiosOff(platform::Platform& platform) : AdapterTweak(platform, "netbios_off") {}

  Result<void> restore_snapshot(const json::Value& original_value) override {
    auto recorded = parse_netbios_snapshot(original_value);
    if (!recorded) return fail(recorded.error());
    // Every recorded adapter is set, also one already at its option: the record is
    // the truth, not what the system says now.
    return change_each(*recorded, [&](const NetbiosAdapterState& a) {
      return set_netbios_option(programs_, a.SettingID, a.Option);
    });
  }

  Result<void> validate_snapshot(const json::Value& original_value) override {
    auto recorded = parse_netbios_snapshot(original_value);
    if (!recorded) return fail(recorded.error());
    const bool usable =
        !recorded->empty() && std::all_of(recorded->begin(), recorded->end(), [](const auto& a) {
          return !text::trim_unicode_space(a.SettingID).empty() && a.Option <= 2;
        });
    if (!usable) return fail("无效的 NetBIOS 快照: 网卡记录为空或字段越界");
    return {};
  }

 private:
  Result<Rows> read_rows() override { return read_netbios_adapter_states(programs_); }
  bool applied(const Rows& adapters) override {
    return !adapters.empty() && std::all_of(adapters.begin(), adapters.end(),
                                            [this](const auto& a) { return on_target(a); });
  }
  std::optional<std::string_view> apply_refusal(const Rows& adapters) override {
    if (adapters.empty()) return "未找到启用 IP 的网络适配器";
    return std::nullopt;
  }
  bool on_target(const NetbiosAdapterState& a) override { return a.Option == kNetbiosDisabled; }
  Result<void> change_to_target(const NetbiosAdapterState& a) override {
    return set_netbios_option(programs_, a.SettingID, kNetbiosDisabled);
  }
};

}  // namespace

std::unique_ptr<Tweak> make_netbios_off(platform::Platform& platform) {
  return std::make_unique<NetbiosOff>(platform);
}

}  // namespace kova::tweaks
