#pragma once
// The JSON layouts of the time ranges, for the readers of the records that hold one
// (the command arguments). Heavy: include from .cpp files only.
#include "json/record.h"
#include "offline/segment_records.h"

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
