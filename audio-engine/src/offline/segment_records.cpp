/*
 * Reads both time ranges through one shared record decoder, whose strict layouts come from the
 * heavy layouts header.
 */
#include "offline/segment_records.h"

#include "engine/engine_json.h"
#include "offline/segment_layouts.h"

namespace kova::audio {

EngineResult<Segment> decode_segment(const json::Value& value) { return decode_engine_record<Segment>(value); }

EngineResult<Reference> decode_reference(const json::Value& value) { return decode_engine_record<Reference>(value); }

}  // namespace kova::audio
