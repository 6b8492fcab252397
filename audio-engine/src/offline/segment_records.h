#pragma once
// The time ranges command arguments carry, in seconds from the start of a recording:
// the stretch the assisted equaliser measures, and a reference clip of one category
// for the semantic separation. Each is read strictly, as an object of exactly its
// keys or an array of its values in key order; numbers may be integers.
#include <string>

#include "engine/engine_error.h"
#include "json/value.h"

namespace kova::audio {

struct Segment {
  double start_seconds = 0;
  double end_seconds = 0;
  bool operator==(const Segment&) const = default;
};

struct Reference {
  std::string category;
  double start_seconds = 0;
  double end_seconds = 0;
  bool operator==(const Reference&) const = default;
};

EngineResult<Segment> decode_segment(const json::Value& value);
EngineResult<Reference> decode_reference(const json::Value& value);

}  // namespace kova::audio
