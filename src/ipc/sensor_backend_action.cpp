#include "ipc/sensor_backend_action.h"

#include <algorithm>
#include <array>
#include <vector>

#include "json/externally_tagged.h"

namespace kova::ipc {
namespace {

enum class BackendPayloadField : std::uint8_t {
  candidate_watts,
  hold_seconds,
  duration_ms,
  interval_ms,
  candidate_encoded
};

constexpr std::string_view backend_field_key(BackendPayloadField f) {
  switch (f) {
    case BackendPayloadField::candidate_watts:
      return "candidate_watts";
    case BackendPayloadField::hold_seconds:
      return "hold_seconds";
    case BackendPayloadField::duration_ms:
      return "duration_ms";
    case BackendPayloadField::interval_ms:
      return "interval_ms";
    case BackendPayloadField::candidate_encoded:
      return "candidate_encoded";
  }
  return {};
}

// An action's name and its payload fields in declared order (none: no payload).
struct BackendActionShape {
  std::string_view name;
  std::vector<BackendPayloadField> fields;
};

constexpr std::size_t kBackendActionCount = 20;

const std::array<BackendActionShape, kBackendActionCount>& backend_action_shapes() {
  using F = BackendPayloadField;
  static const std::array<BackendActionShape, kBackendActionCount> shapes{{
      {"open_lhm_release_page", {}},
      {"start_detected_lhm", {}},
      {"probe_intel_power_limit_write", {}},
      {"probe_intel_power_limit_linkage", {}},
      {"probe_intel_pl2_write", {F::candidate_watts}},
      {"probe_intel_pcore_ratio_write", {}},
      {"probe_intel_ring_ratio_write", {}},
      {"probe_intel_voltage_offset_write", {}},
      {"run_intel_voltage_search", {}},
      {"cancel_intel_voltage_search", {}},
      {"run_intel_power_limit_candidate", {F::candidate_watts, F::hold_seconds}},
      {"evaluate_intel_pl2_candidate", {F::candidate_watts, F::duration_ms, F::interval_ms}},
      {"evaluate_intel_vav_quality", {}},
      {"probe_intel_vav_write", {}},
      {"evaluate_intel_vav_candidate", {F::candidate_encoded, F::duration_ms, F::interval_ms}},
      {"evaluate_intel_power_limit_candidate",
       {F::candidate_watts, F::duration_ms, F::interval_ms}},
      {"apply_intel_pl2_candidate", {F::candidate_watts}},
      {"restore_intel_pl2", {}},
      {"apply_intel_power_limit_candidate", {F::candidate_watts}},
      {"restore_intel_power_limit", {}},
  }};
  return shapes;
}

// Reads one field's value into its member; the reader's refusal, if any.
template <class T>
std::optional<json::DecodeError> read_backend_number(const json::Value& v, std::optional<T>& into) {
  auto decoded = json::Codec<T>::decode(v);
  if (!decoded) return std::move(decoded.error());
  into = *decoded;
  return std::nullopt;
}

std::optional<json::DecodeError> read_backend_field(BackendPayloadField f, const json::Value& v,
                                                    SensorBackendAction& out) {
  switch (f) {
    case BackendPayloadField::candidate_watts:
      return read_backend_number(v, out.candidate_watts);
    case BackendPayloadField::hold_seconds:
      return read_backend_number(v, out.hold_seconds);
    case BackendPayloadField::duration_ms:
      return read_backend_number(v, out.duration_ms);
    case BackendPayloadField::interval_ms:
      return read_backend_number(v, out.interval_ms);
    case BackendPayloadField::candidate_encoded:
      return read_backend_number(v, out.candidate_encoded);
  }
  return std::nullopt;
}

// The payload object's members by key, bytewise ascending; a repeated key keeps its
// place after the first.
std::vector<const json::Member*> backend_members_by_key(const json::Members& members) {
  std::vector<const json::Member*> sorted;
  sorted.reserve(members.size());
  for (const json::Member& m : members) sorted.push_back(&m);
  std::ranges::stable_sort(
      sorted, [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
  return sorted;
}

json::Decoded<SensorBackendAction> read_backend_payload(const BackendActionShape& shape,
                                                        const json::Value& payload,
                                                        SensorBackendAction out) {
  std::vector<bool> seen(shape.fields.size(), false);
  for (const json::Member* m : backend_members_by_key(*payload.as_object())) {
    const auto at = std::ranges::find_if(
        shape.fields, [&](BackendPayloadField f) { return backend_field_key(f) == m->key; });
    if (at == shape.fields.end()) continue;
    const auto index = static_cast<std::size_t>(at - shape.fields.begin());
    if (seen[index])
      return std::unexpected(
          json::DecodeError{json::detail::duplicate_field_message(m->key), m->colon});
    if (auto failure = read_backend_field(*at, m->value, out))
      return std::unexpected(std::move(*failure));
    seen[index] = true;
  }
  for (std::size_t k = 0; k < shape.fields.size(); ++k) {
    if (!seen[k])
      return std::unexpected(
          json::DecodeError{json::detail::missing_field_message(backend_field_key(shape.fields[k])),
                            json::point_after(payload)});
  }
  return out;
}

}  // namespace

std::string_view backend_action_name(BackendActionName name) {
  return backend_action_shapes()[static_cast<std::size_t>(name)].name;
}

}  // namespace kova::ipc

namespace kova::json {

Decoded<ipc::SensorBackendAction> Codec<ipc::SensorBackendAction>::decode(const Value& v) {
  const auto& shapes = ipc::backend_action_shapes();
  std::array<std::string_view, ipc::kBackendActionCount> names{};
  for (std::size_t k = 0; k < names.size(); ++k) names[k] = shapes[k].name;
  auto named = detail::external_variant(v, names.data(), names.size());
  if (!named) return std::unexpected(std::move(named.error()));
  const ipc::BackendActionShape& shape = shapes[named->index];
  ipc::SensorBackendAction out;
  out.name = static_cast<ipc::BackendActionName>(named->index);
  const Value* payload = named->payload;
  if (shape.fields.empty()) {
    if (payload && !payload->is_null()) return std::unexpected(invalid_type(*payload, "unit"));
    return out;
  }
  if (!payload) return std::unexpected(detail::unit_variant_given_for_struct());
  // Only the object form: a payload of values in field order is no struct variant here.
  if (!payload->is_object()) return std::unexpected(invalid_type(*payload, "struct variant"));
  return ipc::read_backend_payload(shape, *payload, std::move(out));
}

}  // namespace kova::json
