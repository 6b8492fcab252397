#pragma once
// The hardware-tuning files and guards steps of the tuning stand-in:
//   {"op":"protected_game_session"}            → true or false
//   {"op":"hardware_tuning_file_path","name":N?} → the path, or {"error": text}
//     (without "name": the power-limit probe journal's path)
//   {"op":"unix_time_ms"}                      → the machine clock's Unix milliseconds
#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"

namespace kova::testing {

Result<json::Value> drive_protected_game_session(platform::Platform& platform,
                                                 const json::Value& step);
Result<json::Value> drive_hardware_tuning_file_path(platform::Platform& platform,
                                                    const json::Value& step);
Result<json::Value> drive_unix_time_ms(platform::Platform& platform, const json::Value& step);

}  // namespace kova::testing
