#include "measure/sorted_json.h"

namespace kova::measure {

json::Value with_sorted_keys(const json::Value& value) {
  if (const json::Members* members = value.as_object()) {
    json::Value out = json::Value::map();
    for (const json::Member& m : *members) out.insert(m.key, with_sorted_keys(m.value));
    return out;
  }
  if (const json::Array* items = value.as_array()) {
    json::Array out;
    for (const json::Value& item : *items) out.push_back(with_sorted_keys(item));
    return json::Value(std::move(out));
  }
  return value;
}

}  // namespace kova::measure
