/*
 * Turns presets into JSON and back using the shared record layouts. Both text forms are built from
 * the same trimmed value, so they differ only in white space, and the readers hand the decoding
 * and its errors to the engine's helpers.
 */
#include "documents/preset.h"

#include "documents/preset_records.h"
#include "engine/engine_json.h"

namespace kova::audio {
namespace {

// `object` must hold a JSON object, since the result of `as_object` is dereferenced unchecked. A
// missing key changes nothing.
void drop_member(json::Value& object, std::string_view key) {
  std::erase_if(*object.as_object(), [&](const json::Member& m) { return m.key == key; });
}

// Leaves out `key` of `object` when it holds an empty array or object.
void drop_when_empty(json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  if (member && (member->is_array() || member->is_object()) && member->size() == 0)
    drop_member(object, key);
}

}  // namespace

std::string_view semantic_category_name(SemanticCategory category) {
  for (const auto& [name, value] : json::Enum<SemanticCategory>::variants)
    if (value == category) return name;
  // A value outside the table gives an empty name.
  return {};
}

json::Value preset_json(const Preset& preset) {
  json::Value out = json::encode(preset);
  if (!preset.assisted_eq) drop_member(out, "assisted_eq");
  if (!preset.realtime_reference) drop_member(out, "realtime_reference");
  // The whole record is encoded first and trimmed afterwards. The nested objects are looked up
  // after the erasures above, which may move the members, and an absent `basic_dsp` is null, hence
  // the test for an object.
  if (json::Value* dsp = out.find("basic_dsp"); dsp && dsp->is_object())
    drop_when_empty(*dsp, "dynamic_bands");
  if (json::Value* eq = out.find("assisted_eq"); eq && eq->is_object())
    drop_when_empty(*eq, "band_labels");
  return out;
}

std::string encode_preset_pretty(const Preset& preset) {
  return json::write_pretty(preset_json(preset));
}
std::string encode_preset_compact(const Preset& preset) {
  return json::write_compact(preset_json(preset));
}

EngineResult<Preset> preset_from_json(const json::Value& value) {
  return decode_engine_record<Preset>(value);
}

EngineResult<Preset> preset_from_text(std::string_view text) {
  return decode_engine_document<Preset>(text);
}

EngineResult<PresetSaveRequest> preset_save_request_from_json(const json::Value& value) {
  return decode_engine_record<PresetSaveRequest>(value);
}

}  // namespace kova::audio
