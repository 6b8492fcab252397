#pragma once
// The status a correlation report carries when it could not be computed.

namespace kova::measure {

inline constexpr const char* kInsufficientEvidence = "证据不足";

}  // namespace kova::measure
