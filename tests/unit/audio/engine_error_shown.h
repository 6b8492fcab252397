#pragma once
// An engine error as "code: message", for readable expectations.
#include <string>

#include "engine/engine_error.h"

namespace kova::testing {

inline std::string shown(const audio::EngineError& e) { return e.code + ": " + e.message; }

}  // namespace kova::testing
