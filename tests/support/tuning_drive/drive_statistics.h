#pragma once
// The statistics steps of the tuning stand-in:
//   {"op":"fit_linear_model","xs":[...],"ys":[...]}  → the stored fit object, or null
//   {"op":"finite_median","values":[...],"fraction":F} → the value, or null
//   {"op":"robust_spread","values":[...],"range_limit":L?,"outlier_floor":F}
//     → {"range", "range_without_outlier", "median", "mad", "outlier_index",
//        "range_within_limit", "range_without_outlier_within_limit"}, or null
// A null entry of xs, ys or a spread's values is an absent measurement.
#include "core/result.h"
#include "json/value.h"

namespace kova::testing {

Result<json::Value> drive_fit_linear_model(const json::Value& step);
Result<json::Value> drive_finite_median(const json::Value& step);
Result<json::Value> drive_robust_spread(const json::Value& step);

}  // namespace kova::testing
