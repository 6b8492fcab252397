#pragma once
// The audio stand-in's DSP steps (see audio_drive.h):
//   "biquad_coefficients" {filter, sample_rate}           {b0, b1, b2, a1, a2}
//   "band_pass_section" {frequency_hz, q, sample_rate}     the same
//   "dsp_run" {basic, reference?, sample_rate, input, block_frames, switches?,
//              dry_blocks?, report?}
//       runs the chain over `input` ({"frames", "sine": {frequency_hz, amplitude}} or
//       {"frames", "noise": {seed, amplitude}}) block by block as the route does:
//       `switches` [{block, basic, reference?}] hands a new chain in before that block,
//       `dry_blocks` [block, ...] go out dry, `report` [[first, last], ...] lists the
//       output frames to show → {"frames": [[l, r], ...], "peak", "rms", "latency"}
//       or the first build error
//   "dsp_timing_percentiles" {values: [micros, ...]}     pushed in order into a block
//       time ring → {"p50", "p95", "p99", "count"}
#include <optional>
#include <string>

#include "core/result.h"
#include "json/value.h"

namespace kova::testing {

// nullopt when `op` is no DSP step.
std::optional<Result<json::Value>> run_dsp_step(const std::string& op, const json::Value& step);

}  // namespace kova::testing
