#include "offline/segment_records.h"

#include "engine/engine_json.h"

namespace kova::json {

template <>
struct Record<kova::audio::Segment> {
  static auto layout() {
    using kova::audio::Segment;
    return strict_record<Segment>("Segment", field("start_seconds", &Segment::start_seconds),
                                  field("end_seconds", &Segment::end_seconds));
  }
};

template <>
struct Record<kova::audio::Reference> {
  static auto layout() {
    using kova::audio::Reference;
    return strict_record<Reference>("Reference", field("category", &Reference::category),
                                    field("start_seconds", &Reference::start_seconds),
                                    field("end_seconds", &Reference::end_seconds));
  }
};

}  // namespace kova::json

namespace kova::audio {

EngineResult<Segment> decode_segment(const json::Value& value) { return decode_engine_record<Segment>(value); }

EngineResult<Reference> decode_reference(const json::Value& value) { return decode_engine_record<Reference>(value); }

}  // namespace kova::audio
