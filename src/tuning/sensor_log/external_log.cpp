#include "tuning/sensor_log/external_log.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/text.h"
#include "tuning/sensor_log/csv_numbers.h"

namespace kova::tuning::sensor_log {
namespace {

constexpr std::string_view kTimestampColumn = "timestamp_ms";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct MetricColumn {
  std::string_view name;
  std::optional<double> ExternalSensorRow::*member;
  double lowest;
  double highest;
};

// In the order a row's metrics are read.
constexpr MetricColumn kMetricColumns[] = {
    {"temperature_c", &ExternalSensorRow::temperature_c, 0, 130},
    {"package_power_w", &ExternalSensorRow::package_power_w, 0, 2000},
    {"reported_clock_mhz", &ExternalSensorRow::reported_clock_mhz, 0, 100000},
    {"effective_clock_mhz", &ExternalSensorRow::effective_clock_mhz, 0, 100000},
};

std::string row_message(std::uint64_t row, std::string_view what) {
  return "第 " + std::to_string(row) + " 行 " + std::string(what);
}

// The non-blank lines of a text, LF-terminated, one CR before the LF dropped.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  std::optional<std::string_view> next_non_blank() {
    while (!rest_.empty()) {
      const auto end = rest_.find('\n');
      std::string_view line = rest_.substr(0, end);
      rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!text::trim_unicode_space(line).empty()) return line;
    }
    return std::nullopt;
  }

 private:
  std::string_view rest_;
};

// The trimmed cells of a line, every comma a separator, into `cells`.
void split_cells(std::string_view line, std::vector<std::string_view>& cells) {
  cells.clear();
  for (;;) {
    const auto comma = line.find(',');
    cells.push_back(text::trim_unicode_space(line.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    line.remove_prefix(comma + 1);
  }
}

std::optional<std::size_t> column_of(const std::vector<std::string>& header,
                                     std::string_view column) {
  const auto at = std::ranges::find(header, column);
  if (at == header.end()) return std::nullopt;
  return static_cast<std::size_t>(at - header.begin());
}

const MetricColumn* metric_named(std::string_view column) {
  for (const MetricColumn& metric : kMetricColumns)
    if (metric.name == column) return &metric;
  return nullptr;
}

}  // namespace

Result<std::optional<double>> parse_sensor_csv_value(const std::vector<std::string>& header,
                                                     const std::vector<std::string_view>& cells,
                                                     std::string_view column, std::uint64_t row) {
  const auto index = column_of(header, column);
  if (!index || *index >= cells.size() || cells[*index].empty()) return std::nullopt;
  const auto value = parse_csv_real(cells[*index]);
  if (!value) return fail(row_message(row, std::string(column) + " 不是数字"));
  if (!std::isfinite(*value))
    return fail(row_message(row, std::string(column) + " 不能是 NaN 或无穷"));
  if (const MetricColumn* metric = metric_named(column);
      metric && (*value < metric->lowest || *value > metric->highest))
    return fail(row_message(row, std::string(column) + " 超出允许范围"));
  return value;
}

Result<ExternalSensorLog> parse_external_sensor_csv(std::string_view text, std::string source) {
  Lines lines(text);
  auto header_line = lines.next_non_blank();
  if (!header_line) return fail("外部传感器 CSV 为空");
  std::string_view header_text = *header_line;
  while (header_text.starts_with(kByteOrderMark)) header_text.remove_prefix(kByteOrderMark.size());
  std::vector<std::string_view> cells;
  split_cells(header_text, cells);
  std::vector<std::string> header;
  header.reserve(cells.size());
  for (const std::string_view name : cells) header.push_back(text::ascii_lower(name));
  const auto timestamp_column = column_of(header, kTimestampColumn);
  if (!timestamp_column) return fail("外部传感器 CSV 缺少必需列 timestamp_ms");

  ExternalSensorLog log;
  log.source = std::move(source);
  std::uint64_t row = 1;
  while (auto line = lines.next_non_blank()) {
    ++row;
    split_cells(*line, cells);
    if (cells.size() < header.size()) return fail("第 " + std::to_string(row) + " 行列数不足");
    ExternalSensorRow parsed;
    const auto timestamp = parse_csv_unsigned(cells[*timestamp_column]);
    if (!timestamp) return fail(row_message(row, "timestamp_ms 不是非负整数"));
    if (!log.rows.empty() && *timestamp <= log.rows.back().timestamp_ms)
      return fail(row_message(row, "timestamp_ms 必须严格递增"));
    parsed.timestamp_ms = *timestamp;
    for (const MetricColumn& metric : kMetricColumns) {
      auto value = parse_sensor_csv_value(header, cells, metric.name, row);
      if (!value) return std::unexpected(std::move(value.error()));
      parsed.*metric.member = *value;
    }
    log.rows.push_back(parsed);
  }
  if (log.rows.empty()) return fail("外部传感器 CSV 没有数据行");
  return log;
}

}  // namespace kova::tuning::sensor_log
