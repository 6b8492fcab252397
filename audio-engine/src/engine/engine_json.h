#pragma once
// Reading an engine record from JSON: the reader's refusal becomes "invalid_json"
// with its text (and, for parsed text, its position). Include from .cpp files only:
// it brings the record templates.
#include <string_view>

#include "engine/engine_error.h"
#include "json/record.h"

namespace kova::audio {

template <json::Decodable T>
EngineResult<T> decode_engine_record(const json::Value& value) {
  auto out = json::decode<T>(value);
  if (!out) return engine_fail(engine_error_from_json(out.error()));
  return std::move(*out);
}

// One document: the record, with nothing but JSON white space around it.
template <json::Decodable T>
EngineResult<T> decode_engine_document(std::string_view text) {
  auto out = json::decode_text<T>(text);
  if (!out) return engine_fail(engine_error_from_json(out.error()));
  return std::move(*out);
}

}  // namespace kova::audio
