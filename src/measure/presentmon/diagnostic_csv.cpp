/*
 * Reads the console's CSV in one pass and reduces it to statistics, a timeline with its long-frame
 * windows, and the stage values of the slowest frame. The header line is resolved to column
 * indices first; each later line then becomes a row, is skipped, or voids the parse. Lines,
 * headers and fields are slices of the one buffer read at the start, so nothing may outlive or
 * change it unless copied. Statistics and windows are built while the rows are still in file
 * order, and only then are the rows sorted to find the slowest.
 */
#include "measure/presentmon/diagnostic_csv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>

#include "core/text.h"
#include "measure/capture_frame_stats.h"
#include "measure/longframe/diagnostic_report.h"
#include "measure/longframe/long_frame_windows.h"
#include "measure/stats.h"
#include "platform/platform.h"

namespace kova::measure {

// The order is a contract: the parse stores metric m in stages[m] and later copies indices 0 to 6
// into named report fields, so a swapped entry puts values under the wrong name. The present mode
// must stay last because the numeric loop stops before it. A null second name means there is no
// alternative spelling.
const std::array<StageMetric, kStageMetricCount + 1> kStageMetrics = {{
    {{"CPUBusy", "MsCPUBusy"}, "CPU 工作"},
    {{"CPUWait", "MsCPUWait"}, "CPU 等待"},
    {{"GPUBusy", "MsGPUBusy"}, "GPU 工作"},
    {{"GPUWait", "MsGPUWait"}, "GPU 等待"},
    {{"GPUTime", "MsGPUTime"}, "GPU 时间"},
    {{"GPULatency", "MsGPULatency"}, "GPU 延迟"},
    {{"DisplayLatency", "MsDisplayLatency"}, "显示延迟"},
    {{"PresentMode", nullptr}, "Present 模式"},
}};

namespace {

constexpr double kStatsThresholdMs = 33.33;
constexpr std::size_t kListedHeaderNames = 12;
constexpr std::size_t kPresentModeMetric = kStageMetricCount;

// Lines at line feeds, a trailing carriage return dropped: slices of the text.
std::vector<std::string_view> lines_of(std::string_view text) {
  // "a\r\nb\n" gives "a" and "b": a final line feed adds no empty line, and empty text gives no
  // lines at all. Empty lines in the middle are kept for the caller to skip.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Every comma splits; quotes mean nothing here.
std::vector<std::string_view> fields_of(std::string_view line) {
  // Empty fields are kept so that positions stay aligned with the headers: "a,,b," gives four
  // fields, the second and the last empty.
  std::vector<std::string_view> fields;
  for (;;) {
    const auto comma = line.find(',');
    fields.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

// With duplicate headers the leftmost wins. Headers are compared as they stand, so the caller must
// have trimmed them.
std::optional<std::size_t> csv_column_named(std::span<const std::string_view> headers,
                                        const char* name) {
  if (!name) return std::nullopt;
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (text::equal_ignoring_ascii_case(headers[i], name)) return i;
  return std::nullopt;
}

std::optional<std::size_t> first_column(std::span<const std::string_view> headers,
                                        const std::array<const char*, 2>& names) {
  if (auto column = csv_column_named(headers, names[0])) return column;
  return csv_column_named(headers, names[1]);
}

// A row may have fewer fields than the header line; a column past its end counts as missing
// instead of being read out of bounds.
std::optional<std::string_view> trimmed_field(std::span<const std::string_view> fields,
                                              std::size_t column) {
  if (column >= fields.size()) return std::nullopt;
  return text::trim_unicode_space(fields[column]);
}

// An optional "+" then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_qpc(std::string_view field) {
  // from_chars takes no leading plus, so one is removed here: "+15" reads as 15, while "++15" and
  // "-5" fail the digit test below.
  if (field.starts_with('+')) field.remove_prefix(1);
  if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // A run of digits too large for 64 bits passes the digit test and is caught here by the error
  // code.
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

std::optional<double> usable_frame_ms(std::span<const std::string_view> fields,
                                      std::size_t column) {
  auto field = trimmed_field(fields, column);
  if (!field) return std::nullopt;
  auto value = parse_csv_number(*field);
  // Both limits are themselves accepted. The finite test is needed because NaN compares false
  // against either limit and would otherwise pass as a frame time.
  if (!value || !std::isfinite(*value) || *value < kMinDiagnosticFrameMs ||
      *value > kMaxDiagnosticFrameMs)
    return std::nullopt;
  return value;
}

std::string first_header_names(std::span<const std::string_view> headers) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < headers.size() && i < kListedHeaderNames; ++i)
    names.emplace_back(headers[i]);
  return text::join(names, ", ");
}

}  // namespace

std::optional<double> read_stage_metric(std::span<const std::string_view> fields,
                                        std::span<const std::string_view> headers,
                                        const std::array<const char*, 2>& column_names) {
  const auto column = first_column(headers, column_names);
  if (!column) return std::nullopt;
  auto field = trimmed_field(fields, *column);
  if (!field) return std::nullopt;
  auto value = parse_csv_number(*field);
  // Zero is a real measurement and is kept; nullopt is reserved for a value that is missing or
  // unusable.
  if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
  return value;
}

Result<std::uint64_t> query_qpc_frequency(platform::PerformanceTiming& timing) {
  auto frequency = timing.query_performance_frequency();
  if (!frequency) return fail("读取 QPC 频率失败: " + platform::os_error_text(frequency.error()));
  // Checked while still signed: a negative value cast to unsigned would become a huge frequency.
  if (*frequency <= 0) return fail("QPC 频率无效");
  return static_cast<std::uint64_t>(*frequency);
}

Result<LongFrameDiagnosticReport> parse_diagnostic_csv(platform::Platform& platform,
                                                       const std::string& path) {
  auto content = platform.files.read_file(path);
  if (!content) return fail("读取诊断 CSV 失败: " + platform::os_error_text(content.error()));
  if (!text::is_valid_utf8(*content)) return fail("读取诊断 CSV 失败: 文件不是有效的 UTF-8 文本");
  // The console writes its CSV as UTF-8 with a byte-order mark.
  const std::vector<std::string_view> lines = lines_of(without_byte_order_mark(*content));
  if (lines.empty()) return fail("诊断 CSV 为空");

  std::vector<std::string_view> headers = fields_of(lines.front());
  // Trimmed in place before any lookup, since the name comparison ignores case but not surrounding
  // space.
  for (auto& name : headers) name = text::trim_unicode_space(name);
  auto frame_column = csv_column_named(headers, "FrameTime");
  if (!frame_column) frame_column = csv_column_named(headers, "MsBetweenPresents");
  if (!frame_column)
    return fail("诊断 CSV 缺少官方帧时间列 FrameTime/MsBetweenPresents；实际表头：" +
                first_header_names(headers));
  const auto qpc_column = csv_column_named(headers, "CPUStartQPC");
  if (!qpc_column) return fail("诊断 CSV 缺少 CPUStartQPC，无法建立长帧时间线");

  LongFrameDiagnosticReport report;
  // Availability is judged by the header alone. A metric whose column exists is listed as
  // available even if its fields turn out empty or unreadable.
  for (const StageMetric& metric : kStageMetrics)
    (first_column(headers, metric.columns) ? report.available_metrics : report.unavailable_metrics)
        .emplace_back(metric.label);

  const auto present_mode_column =
      csv_column_named(headers, kStageMetrics[kPresentModeMetric].columns[0]);
  std::vector<DiagnosticFrameRow> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (text::trim_unicode_space(lines[i]).empty()) continue;
    const std::vector<std::string_view> fields = fields_of(lines[i]);
    // The frame time is tested before the stamp, so a row without a usable frame time is skipped
    // whatever its stamp holds. Only a usable frame lacking a stamp voids the whole result,
    // because it could not be placed on the timeline.
    const auto frame_ms = usable_frame_ms(fields, *frame_column);
    if (!frame_ms) continue;
    const auto qpc_field = trimmed_field(fields, *qpc_column);
    const auto qpc = qpc_field ? parse_qpc(*qpc_field) : std::nullopt;
    if (!qpc) return fail("诊断 CSV 存在有效帧但缺少 CPUStartQPC，结果已作废");
    DiagnosticFrameRow row;
    row.frame_ms = *frame_ms;
    row.cpu_start_qpc = *qpc;
    // A missing stage value leaves its slot empty and does not drop the row; the frame still
    // counts in the statistics.
    for (std::size_t m = 0; m < kStageMetricCount; ++m)
      row.stages[m] = read_stage_metric(fields, headers, kStageMetrics[m].columns);
    // Copied into a string because the report outlives the file buffer that the field points into.
    if (present_mode_column)
      if (auto mode = trimmed_field(fields, *present_mode_column); mode && !mode->empty())
        row.present_mode = std::string(*mode);
    rows.push_back(std::move(row));
  }
  // Skipped rows do not count: a file of 40 data lines with 11 unusable frame times leaves 29 and
  // fails. Passing this test also guarantees that rows.back() below exists.
  if (rows.size() < kMinDiagnosticFrames)
    return fail("有效诊断帧样本不足：" + std::to_string(rows.size()) + " 帧");

  std::vector<double> frame_times;
  std::vector<FrameTimelinePoint> timeline;
  frame_times.reserve(rows.size());
  timeline.reserve(rows.size());
  // Must run before the sort below, so that the timeline keeps the order of the file.
  for (const DiagnosticFrameRow& row : rows) {
    frame_times.push_back(row.frame_ms);
    timeline.push_back({row.cpu_start_qpc, row.frame_ms});
  }
  const std::optional<Stats> stats = summarize_stats(frame_times, kStatsThresholdMs);
  if (!stats) return fail("有效诊断帧样本不足：0 帧");
  report.median_frame_ms = stats->median;
  report.p99_frame_ms = stats->p99;
  report.p999_frame_ms = stats->p99_9;
  report.max_frame_ms = stats->max;

  auto frequency = query_qpc_frequency(platform.timing);
  if (!frequency) return std::unexpected(frequency.error());
  report.qpc_frequency_hz = *frequency;

  auto windows = build_long_frame_windows(timeline, *stats, *frequency);
  if (!windows) return std::unexpected(windows.error());
  report.long_frame_incidents = std::move(windows->incidents);
  report.long_frame_windows = std::move(windows->windows);
  report.frame_origin_qpc = windows->frame_origin_qpc;
  report.long_frame_boundary_ms = windows->boundary_ms;
  report.long_frame_candidate_count = windows->candidate_count;
  report.long_frame_incident_count = windows->incident_count;

  // Of equal maxima the later row in the file is the slowest: the sort keeps file
  // order among equals.
  std::ranges::stable_sort(rows, [](const DiagnosticFrameRow& a, const DiagnosticFrameRow& b) {
    // strong_order is a total order over doubles, which gives the sort a consistent comparison.
    return std::strong_order(a.frame_ms, b.frame_ms) < 0;
  });
  // With frame times 40, 16, 40 the sorted order is 16, first 40, second 40, so the second 40
  // supplies the stage values.
  const DiagnosticFrameRow& slowest = rows.back();
  report.cpu_busy_ms = slowest.stages[0];
  report.cpu_wait_ms = slowest.stages[1];
  report.gpu_busy_ms = slowest.stages[2];
  report.gpu_wait_ms = slowest.stages[3];
  report.gpu_time_ms = slowest.stages[4];
  report.gpu_latency_ms = slowest.stages[5];
  report.display_latency_ms = slowest.stages[6];
  report.present_mode = slowest.present_mode;
  report.attribution = describe_long_frame_findings(
      {slowest.frame_ms, report.cpu_busy_ms, report.cpu_wait_ms, report.gpu_busy_ms,
       report.gpu_wait_ms, report.gpu_time_ms, report.display_latency_ms},
      report.long_frame_incident_count);
  report.sample_count = rows.size();
  report.timeline_sample_count = rows.size();
  return report;
}

}  // namespace kova::measure
