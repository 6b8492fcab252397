#pragma once
// One tuning capability of the platform baseline: whether and how far the system may
// use it on this machine, and why. The platform inventory builds the list; the
// platform baseline report writes it under "capabilities".
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"

namespace kova::tuning {

enum class TuningCapabilityState { read_only, dev_only, blocked, no_go, unsupported };

}  // namespace kova::tuning

template <>
struct kova::json::Enum<kova::tuning::TuningCapabilityState> {
  using S = kova::tuning::TuningCapabilityState;
  static constexpr std::pair<std::string_view, S> variants[] = {{"read_only", S::read_only},
                                                                {"dev_only", S::dev_only},
                                                                {"blocked", S::blocked},
                                                                {"no_go", S::no_go},
                                                                {"unsupported", S::unsupported}};
};

namespace kova::tuning {

struct TuningCapability {
  std::string id;
  TuningCapabilityState state = TuningCapabilityState::read_only;
  std::string reason;  // never absent; may be empty

  bool operator==(const TuningCapability&) const = default;

  static auto json_record() {
    using C = TuningCapability;
    using namespace kova::json;
    return record<C>("TuningCapability", field("id", &C::id), field("state", &C::state),
                     field("reason", &C::reason));
  }
};

// The "capabilities" array, in the list's order.
json::Value serialize_platform_capabilities(const std::vector<TuningCapability>& capabilities);

}  // namespace kova::tuning
