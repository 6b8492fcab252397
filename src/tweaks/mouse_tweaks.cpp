#include "tweaks/mouse_tweaks.h"

#include <array>
#include <span>
#include <string>

#include "tweaks/registry_values.h"
#include "tweaks/tweak_definitions.h"
#include "tweaks/tweak_values.h"

namespace kova::tweaks {
namespace {

namespace reg = platform::reg;
constexpr const char* kValueTypes = "value_types";

struct MouseValue {
  const char* name;
  std::uint32_t applied;
  std::uint32_t when_absent;
  // The type Windows keeps the value in: what it is written as when it is absent or
  // held in a type that is no number's.
  std::uint32_t native_type;
};

// Windows' own mouse settings keep the speed and thresholds as decimal text.
constexpr std::array<MouseValue, 3> kAccelValues{{{"MouseSpeed", 0, 1, reg::kSz},
                                                  {"MouseThreshold1", 0, 6, reg::kSz},
                                                  {"MouseThreshold2", 0, 10, reg::kSz}}};
constexpr std::array<MouseValue, 1> kThrottleValues{{{"RawMouseThrottleDuration", 3, 8, reg::kDword}}};

const char* type_name(std::uint32_t type) { return type == reg::kSz ? "REG_SZ" : "REG_DWORD"; }

// The numbers of a set of mouse values, read by their real types; an unreadable value
// counts as its Windows default and records no type.
json::Value read_values(platform::Registry& registry, std::span<const MouseValue> values) {
  json::Value out = json::Value::map();
  json::Value types = json::Value::map();
  for (const auto& v : values) {
    auto number = read_registry_number(registry, RegistryRoot::CurrentUser, kMouseKey, v.name);
    out.push(v.name, number ? number->value : v.when_absent);
    if (number && number->type) types.push(v.name, type_name(*number->type));
  }
  out.push(kValueTypes, std::move(types));
  return out;
}

// The type to restore a value with: the recorded one, its native type when none was
// recorded (snapshots of older versions, values that were absent).
std::uint32_t recorded_type(const json::Value& snapshot, const MouseValue& value) {
  const json::Value* types = snapshot.find(kValueTypes);
  const json::Value* t = types ? types->find(value.name) : nullptr;
  if (!t || !t->as_string()) return value.native_type;
  return *t->as_string() == "REG_SZ" ? reg::kSz : reg::kDword;
}

// Writes `number` in the type a value Windows keeps as text has now: text stays text
// (and an absent value is made text), one another tool made a REG_DWORD stays one.
// A value whose native type is REG_DWORD is always written as one.
Result<void> write_in_present_type(platform::Registry& registry, const MouseValue& value, std::uint32_t number) {
  std::uint32_t type = value.native_type;
  if (type == reg::kSz) {
    auto present = read_registry_number(registry, RegistryRoot::CurrentUser, kMouseKey, value.name);
    if (present && present->type) type = *present->type;
  }
  return write_registry_number(registry, RegistryRoot::CurrentUser, kMouseKey, value.name, number, type);
}

// Refuses a "value_types" entry restore could not honour exactly.
Result<void> validate_types(const json::Value& snapshot, std::span<const MouseValue> values,
                            const std::string& prefix) {
  const json::Value* types = snapshot.find(kValueTypes);
  if (!types) return {};
  if (!types->is_object()) return fail(prefix + kValueTypes);
  for (const auto& v : values) {
    const json::Value* t = types->find(v.name);
    if (t && !(t->as_string() && (*t->as_string() == "REG_SZ" || *t->as_string() == "REG_DWORD")))
      return fail(prefix + kValueTypes);
  }
  return {};
}

Result<void> write_applied(platform::Registry& registry, std::span<const MouseValue> values) {
  for (const auto& v : values)
    if (auto w = write_in_present_type(registry, v, v.applied); !w) return w;
  return {};
}

class PointerAccelOff final : public Tweak {
 public:
  explicit PointerAccelOff(platform::Registry& registry) : registry_(registry) {}
  const TweakDefinition& definition() const override { return *find_tweak_definition("pointer_accel_off"); }

  Result<TweakProbe> probe() override {
    json::Value values = read_values(registry_, kAccelValues);
    // On only when every value is at its target: an apply stopped after its first
    // write has not turned the acceleration off (its snapshot still reverts it).
    // An unreadable value reads as its Windows default, never as a target.
    bool all_at_target = true;
    for (const auto& v : kAccelValues) all_at_target = all_at_target && snapshot_number(values, v.name) == v.applied;
    return TweakProbe{values, values, all_at_target};
  }
  Result<void> apply() override { return write_applied(registry_, kAccelValues); }
  std::expected<void, TweakApplyFailure> apply_with_snapshot(const json::Value&) override {
    return with_rollback(apply());
  }
  Result<bool> verify_applied() override {
    bool all_zero = true;
    for (const auto& v : kAccelValues) {
      auto n = read_registry_number(registry_, RegistryRoot::CurrentUser, kMouseKey, v.name);
      if (!n) return fail(std::string("无法读回 ") + v.name);
      all_zero = all_zero && n->value == 0;
    }
    return all_zero;
  }
  Result<void> restore_snapshot(const json::Value& original) override {
    for (const auto& v : kAccelValues) {
      auto n = snapshot_number(original, v.name);
      if (!n) continue;
      if (auto w = write_registry_number(registry_, RegistryRoot::CurrentUser, kMouseKey, v.name, *n,
                                         recorded_type(original, v));
          !w)
        return w;
    }
    return {};
  }
  Result<void> validate_snapshot(const json::Value& original) override {
    for (const auto& v : kAccelValues)
      if (!snapshot_number(original, v.name)) return fail(std::string("指针加速快照缺少 ") + v.name);
    return validate_types(original, kAccelValues, "指针加速快照缺少 ");
  }
  bool supports_default_reset() const override { return true; }
  Result<void> reset_to_default() override {
    for (const auto& v : kAccelValues)
      if (auto w = write_in_present_type(registry_, v, v.when_absent); !w) return w;
    return {};
  }

 private:
  platform::Registry& registry_;
};

class RawMouseThrottle final : public Tweak {
 public:
  explicit RawMouseThrottle(platform::Registry& registry) : registry_(registry) {}
  const TweakDefinition& definition() const override { return *find_tweak_definition("raw_mouse_throttle"); }

  Result<TweakProbe> probe() override {
    json::Value values = read_values(registry_, kThrottleValues);
    return TweakProbe{values, values, snapshot_number(values, kThrottleValues[0].name) == 3u};
  }
  Result<void> apply() override { return write_applied(registry_, kThrottleValues); }
  std::expected<void, TweakApplyFailure> apply_with_snapshot(const json::Value&) override {
    return with_rollback(apply());
  }
  Result<bool> verify_applied() override {
    auto n = read_registry_number(registry_, RegistryRoot::CurrentUser, kMouseKey, kThrottleValues[0].name);
    return n && n->value == 3;
  }
  Result<void> restore_snapshot(const json::Value& original) override {
    const MouseValue& v = kThrottleValues[0];
    return write_registry_number(registry_, RegistryRoot::CurrentUser, kMouseKey, v.name,
                                 snapshot_number(original, v.name).value_or(v.when_absent), recorded_type(original, v));
  }
  Result<void> validate_snapshot(const json::Value& original) override {
    if (!snapshot_number(original, kThrottleValues[0].name))
      return fail(std::string("Raw Mouse 快照缺少 ") + kThrottleValues[0].name);
    return validate_types(original, kThrottleValues, "Raw Mouse 快照缺少 ");
  }
  bool restores_in_one_write() const override { return true; }
  bool supports_default_reset() const override { return true; }
  Result<void> reset_to_default() override {
    return delete_registry_value(registry_, RegistryRoot::CurrentUser, kMouseKey, kThrottleValues[0].name);
  }

 private:
  platform::Registry& registry_;
};

}  // namespace

std::unique_ptr<Tweak> make_pointer_accel_off(platform::Registry& registry) {
  return std::make_unique<PointerAccelOff>(registry);
}
std::unique_ptr<Tweak> make_raw_mouse_throttle(platform::Registry& registry) {
  return std::make_unique<RawMouseThrottle>(registry);
}

}  // namespace kova::tweaks
