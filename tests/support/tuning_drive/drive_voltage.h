#pragma once
// The voltage journal steps of the tuning stand-in:
//   {"op":"voltage_journal_pending"}  → true or false
//   {"op":"recover_voltage_journal"}  → null, or {"error": text}
//   {"op":"read_voltage_offsets"}     → the offsets read, or {"error": text}
#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"

namespace kova::testing {

Result<json::Value> drive_voltage_journal_pending(platform::Platform& platform,
                                                  const json::Value& step);
Result<json::Value> drive_recover_voltage_journal(platform::Platform& platform,
                                                  const json::Value& step);
Result<json::Value> drive_read_voltage_offsets(platform::Platform& platform,
                                               const json::Value& step);

}  // namespace kova::testing
