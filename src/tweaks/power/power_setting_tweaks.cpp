#include "tweaks/power/power_setting_tweaks.h"

#include <limits>
#include <optional>

#include "tweaks/power/active_scheme.h"
#include "tweaks/tweak_definitions.h"
#include "tweaks/tweak_values.h"

namespace kova::tweaks {
namespace {

struct PowerSettingTarget {
  const char* id;
  const char* setting;
  std::uint32_t target;
  const char* snapshot_message;
};

constexpr PowerSettingTarget kCoreParking{"core_parking_off", kCoreParkingMinCores, 100,
                                          "核心停泊快照缺少 ac/dc"};
constexpr PowerSettingTarget kIdleDisable{"cpu_idle_disable", kProcessorIdleDisable, 1,
                                          "处理器空闲快照缺少 ac/dc"};

// A recorded index: a non-negative integer that fits the 32 bits Windows keeps.
std::optional<std::uint32_t> index_in(const json::Value& snapshot, const char* key) {
  const json::Value* v = snapshot.find(key);
  auto n = v ? v->as_u64() : std::nullopt;
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

class PowerSettingTweak final : public Tweak {
 public:
  PowerSettingTweak(platform::Platform& platform, const PowerSettingTarget& target)
      : platform_(platform), target_(target), definition_(*find_tweak_definition(target.id)) {}

  const TweakDefinition& definition() const override { return definition_; }

  Result<TweakProbe> probe() override {
    auto values = read_active_scheme_value(platform_.power, kProcessorSubgroup, target_.setting);
    if (!values) return fail(values.error());
    json::Value recorded = json::Value::map({{"ac", values->ac}, {"dc", values->dc}});
    const bool applied = values->ac == target_.target && values->dc == target_.target;
    return TweakProbe{recorded, recorded, applied};
  }

  Result<void> apply() override { return write({target_.target, target_.target}); }

  std::expected<void, TweakApplyFailure> apply_with_snapshot(const json::Value&) override {
    return with_rollback(apply());
  }

  Result<bool> verify_applied() override { return applied_by_probe(); }

  Result<void> restore_snapshot(const json::Value& original_value) override {
    const auto ac = index_in(original_value, "ac");
    if (!ac) return fail("无效的原始AC值");
    const auto dc = index_in(original_value, "dc");
    if (!dc) return fail("无效的原始DC值");
    return write({*ac, *dc});
  }

  Result<void> validate_snapshot(const json::Value& original_value) override {
    if (!index_in(original_value, "ac") || !index_in(original_value, "dc"))
      return fail(target_.snapshot_message);
    return {};
  }

  bool supports_default_reset() const override { return false; }
  Result<void> reset_to_default() override { return refuse_default_reset(definition_.id); }

 private:
  Result<void> write(AcDcValues values) {
    return write_active_scheme_value(platform_.system_programs, kProcessorSubgroup, target_.setting,
                                     values);
  }

  platform::Platform& platform_;
  const PowerSettingTarget& target_;
  const TweakDefinition& definition_;
};

}  // namespace

std::unique_ptr<Tweak> make_core_parking_off(platform::Platform& platform) {
  return std::make_unique<PowerSettingTweak>(platform, kCoreParking);
}

std::unique_ptr<Tweak> make_cpu_idle_disable(platform::Platform& platform) {
  return std::make_unique<PowerSettingTweak>(platform, kIdleDisable);
}

}  // namespace kova::tweaks
