#pragma once
// The JSON form of a separation result: its fourteen members in declaration order,
// read strictly (the object or the array of its values).
#include "engine/engine_error.h"
#include "json/value.h"
#include "offline/separation_result.h"

namespace kova::audio {

// "invalid_json" when a path is not valid UTF-8 and so cannot be written.
EngineResult<json::Value> separation_result_value(const SeparationResult& result);
EngineResult<SeparationResult> decode_separation_result(const json::Value& value);

}  // namespace kova::audio
