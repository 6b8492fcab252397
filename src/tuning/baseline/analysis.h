#pragma once
// Judges one recorded run of the fixed workload: validates the capture, then derives
// its timing quality, sensor coverage, load and background figures, thermal
// signature, clock-stretch verdict, fault summary, ordered quality issues, status and
// score. A pure computation: the session replay and the sensor-log alignment run it
// as well as the analyze mode.
#include "core/result.h"
#include "tuning/baseline/capture.h"
#include "tuning/baseline/report.h"

namespace kova::tuning::baseline {

// The refusal of a capture that fails validation (first failing check), or its
// report. Once validation passes a report always comes out. The capture is only read:
// a long one is hundreds of megabytes, which its owner frees when it is done with it.
Result<BaselineReport> analyze_baseline(const BaselineCapture& capture);

// The validation alone, in its fixed check order.
Result<void> validate_baseline_capture(const BaselineCapture& capture);

}  // namespace kova::tuning::baseline
