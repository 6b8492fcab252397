#include <algorithm>

#include "core/text.h"
#include "tweaks/network/adapter_queries.h"
#include "tweaks/network/adapter_tweak.h"
#include "tweaks/network/adapter_tweaks.h"

namespace kova::tweaks {
namespace {

// Interrupt moderation "Medium", compared as text exactly.
constexpr const char* kMedium = "2";

bool supported(const std::vector<NicAdapterState>& rows) {
  return !rows.empty() && std::all_of(rows.begin(), rows.end(), [](const auto& r) {
    return std::find(r.ValidValues.begin(), r.ValidValues.end(), kMedium) != r.ValidValues.end();
  });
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

class NicInterruptModeration final : public AdapterTweak<NicAdapterState> {
 public:
  explicit NicInterruptModeration(platform::Platform& platform)
      : AdapterTweak(platform, "nic_interrupt_moderation_medium") {}

  // Each recorded value goes back as recorded, also onto an adapter that has it
  // already; an adapter gone or renamed since stops the restore there.
  Result<void> restore_snapshot(const json::Value& original_value) override {
    auto recorded = parse_moderation_snapshot(original_value);
    if (!recorded) return fail(recorded.error());
    return change_each(*recorded, [&](const NicAdapterState& r) {
      return set_nic_moderation_value(programs_, r.Name, r.Value);
    });
  }

  Result<void> validate_snapshot(const json::Value& original_value) override {
    auto recorded = parse_moderation_snapshot(original_value);
    if (!recorded) return fail(recorded.error());
    if (std::any_of(recorded->begin(), recorded->end(),
                    [](const auto& r) { return blank(r.Value); }))
      return fail("网卡中断节流快照缺少逐网卡原始值");
    return {};
  }

 private:
  Result<Rows> read_rows() override { return read_nic_moderation_states(programs_); }
  bool applied(const Rows& rows) override {
    return supported(rows) &&
           std::all_of(rows.begin(), rows.end(), [this](const auto& r) { return on_target(r); });
  }
  json::Value current_value(const Rows& rows, const json::Value& recorded) override {
    const bool is_supported = supported(rows);
    json::Value current = json::Value::map({{"supported", is_supported}, {"adapters", recorded}});
    if (!is_supported)
      current.push("action_hint", "当前物理网卡驱动不提供 Medium 值；已跳过，不会强行写入。");
    return current;
  }
  // A partly supported set of adapters is never changed.
  std::optional<std::string_view> apply_refusal(const Rows& rows) override {
    if (!supported(rows)) return "当前物理网卡驱动不支持 Medium（目标值 2），已安全跳过";
    return std::nullopt;
  }
  bool on_target(const NicAdapterState& r) override { return r.Value == kMedium; }
  Result<void> change_to_target(const NicAdapterState& r) override {
    return set_nic_moderation_value(programs_, r.Name, kMedium);
  }
};

}  // namespace

std::unique_ptr<Tweak> make_nic_interrupt_moderation(platform::Platform& platform) {
  return std::make_unique<NicInterruptModeration>(platform);
}

}  // namespace kova::tweaks
