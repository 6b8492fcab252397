#pragma once
// The tuning stand-in's script: a JSON array of steps {"op": ...} run in order on one
// machine, each answered by one element of the output array (the step's value, or
// {"error": text} when the operation refuses). The ops are listed in
// drive_statistics.h, drive_files.h, drive_search.h and drive_register_journals.h. A
// step the stand-in cannot read fails the whole script.
#include "core/result.h"
#include "json/value.h"
#include "support/tuning_drive/tuning_drive.h"

namespace kova::testing {

Result<json::Value> run_tuning_drive_script(TuningDrive& drive, const json::Value& script);

}  // namespace kova::testing
