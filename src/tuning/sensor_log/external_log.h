#pragma once
// An outside monitoring tool's recording of CPU temperature, package power and clocks,
// in a small strict CSV form: UTF-8 lines ending at LF (one CR before it dropped),
// blank lines skipped and not counted, a header naming the columns in any order and
// case, comma-separated cells with no quoting. Only "timestamp_ms" is required.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kova::tuning::sensor_log {

inline constexpr std::uint32_t kExternalSensorLogSchema = 1;

struct ExternalSensorRow {
  // Unix milliseconds for the alignment; any millisecond clock for the check.
  std::uint64_t timestamp_ms = 0;
  std::optional<double> temperature_c;
  std::optional<double> package_power_w;
  std::optional<double> reported_clock_mhz;
  std::optional<double> effective_clock_mhz;

  bool operator==(const ExternalSensorRow&) const = default;
};

struct ExternalSensorLog {
  std::uint32_t schema_version = kExternalSensorLogSchema;
  // Where the log came from: the CSV path as given on the command line.
  std::string source;
  // In file order, `timestamp_ms` strictly increasing.
  std::vector<ExternalSensorRow> rows;
};

// The whole CSV text, or the first failure (the reader stops at the first bad row).
Result<ExternalSensorLog> parse_external_sensor_csv(std::string_view text, std::string source);

// One optional metric of one row: absent when the header lacks the column (the first
// of a repeated name counts) or the cell is empty, else a finite value within the
// column's range (a column without a range is read unchecked). `row` is the row
// number in messages.
Result<std::optional<double>> parse_sensor_csv_value(const std::vector<std::string>& header,
                                                     const std::vector<std::string_view>& cells,
                                                     std::string_view column, std::uint64_t row);

}  // namespace kova::tuning::sensor_log
