#include "json/externally_tagged.h"

namespace kova::json::detail {

Decoded<NamedVariant> external_variant(const Value& v, const std::string_view* names,
                                       std::size_t count) {
  if (v.is_string()) {
    auto index = variant_index(v, names, count);
    if (!index) return std::unexpected(std::move(index.error()));
    return NamedVariant{*index, nullptr};
  }
  const Members* members = v.as_object();
  if (!members) return std::unexpected(invalid_type(v, "string or map"));
  if (members->size() != 1) return std::unexpected(invalid_value(v, "map with a single key"));
  const Member& only = members->front();
  // The name alone, so the object form's member is not judged as a unit variant here.
  auto index = variant_index(Value(only.key), names, count);
  if (!index) return std::unexpected(DecodeError{std::move(index.error().message), only.colon});
  return NamedVariant{*index, &only.value};
}

DecodeError unit_variant_given_for_struct() {
  return DecodeError{"invalid type: unit variant, expected struct variant", {}};
}

DecodeError unit_variant_given_for_newtype() {
  return DecodeError{"invalid type: unit variant, expected newtype variant", {}};
}

}  // namespace kova::json::detail
