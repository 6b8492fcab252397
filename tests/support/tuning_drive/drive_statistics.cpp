#include "support/tuning_drive/drive_statistics.h"

#include <optional>
#include <vector>

#include "support/tuning_drive/drive_values.h"
#include "tuning/tuning_statistics.h"

namespace kova::testing {
namespace {

using Entries = std::vector<std::optional<DriveFloat>>;

struct FitStep {
  Entries xs, ys;
  static auto json_record() {
    return json::record<FitStep>("fit_linear_model", json::field("xs", &FitStep::xs),
                                 json::field("ys", &FitStep::ys));
  }
};

struct MedianStep {
  std::vector<DriveFloat> values;
  DriveFloat fraction;
  static auto json_record() {
    return json::record<MedianStep>("finite_median", json::field("values", &MedianStep::values),
                                    json::field("fraction", &MedianStep::fraction));
  }
};

struct SpreadStep {
  Entries values;
  std::optional<DriveFloat> range_limit;
  DriveFloat outlier_floor;
  static auto json_record() {
    return json::record<SpreadStep>("robust_spread", json::field("values", &SpreadStep::values),
                                    json::optional_field("range_limit", &SpreadStep::range_limit),
                                    json::field("outlier_floor", &SpreadStep::outlier_floor));
  }
};

std::vector<std::optional<double>> measured(const Entries& entries) {
  std::vector<std::optional<double>> out;
  for (const auto& entry : entries)
    out.push_back(entry ? std::optional<double>(entry->value) : std::nullopt);
  return out;
}

json::Value float_or_null(const std::optional<double>& value) {
  return value ? json::encode(DriveFloat{*value}) : json::Value();
}

}  // namespace

Result<json::Value> drive_fit_linear_model(const json::Value& step) {
  auto input = json::decode<FitStep>(step);
  if (!input) return std::unexpected(input.error());
  const auto fit = tuning::fit_linear_model(measured(input->xs), measured(input->ys));
  return fit ? tuning::serialize_linear_fit(*fit) : json::Value();
}

Result<json::Value> drive_finite_median(const json::Value& step) {
  auto input = json::decode<MedianStep>(step);
  if (!input) return std::unexpected(input.error());
  std::vector<double> values;
  for (const DriveFloat& v : input->values) values.push_back(v.value);
  return float_or_null(tuning::finite_median(std::move(values), input->fraction.value));
}

Result<json::Value> drive_robust_spread(const json::Value& step) {
  auto input = json::decode<SpreadStep>(step);
  if (!input) return std::unexpected(input.error());
  const std::optional<double> limit =
      input->range_limit ? std::optional<double>(input->range_limit->value) : std::nullopt;
  const auto spread =
      tuning::robust_spread(measured(input->values), limit, input->outlier_floor.value);
  if (!spread) return json::Value();
  return json::Value::object({
      {"range", float_or_null(spread->range)},
      {"range_without_outlier", float_or_null(spread->range_without_outlier)},
      {"median", float_or_null(spread->median)},
      {"mad", float_or_null(spread->mad)},
      {"outlier_index",
       spread->outlier_index ? json::Value(*spread->outlier_index) : json::Value()},
      {"range_within_limit", spread->range_within_limit},
      {"range_without_outlier_within_limit", spread->range_without_outlier_within_limit},
  });
}

}  // namespace kova::testing
