#include "tuning/fault_evidence.h"

#include <utility>

namespace kova::tuning {
namespace {

std::uint32_t growth(std::uint32_t before, std::uint32_t after) {
  return after > before ? after - before : 0;
}

}  // namespace

FaultDelta fault_delta_between(FaultSnapshot before, FaultSnapshot after) {
  FaultDelta delta;
  delta.whea_errors = growth(before.whea_errors, after.whea_errors);
  delta.unexpected_shutdowns = growth(before.unexpected_shutdowns, after.unexpected_shutdowns);
  delta.reliable =
      before.available && after.available && after.sampled_at_unix_ms >= before.sampled_at_unix_ms;
  delta.before = std::move(before);
  delta.after = std::move(after);
  return delta;
}

Result<std::optional<FaultDelta>> deserialize_optional_fault_delta(std::string_view text) {
  return json::decode_text<std::optional<FaultDelta>>(text);
}

}  // namespace kova::tuning
