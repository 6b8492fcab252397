/*
 * Turns the text of a capture CSV into frame statistics. The file version reads the file, checks
 * its encoding and hands the text to capture_frame_stats_of_text, which cuts it into lines, finds
 * its columns by header name and gathers the usable numbers of each metric for summarize_stats.
 * Lines and fields are views into the caller's text, which must stay alive and unchanged during
 * the parse; the application name is copied out. A field that is not a number is skipped and does
 * not fail the file.
 */
#include "measure/capture_frame_stats.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/text.h"
#include "platform/files.h"
#include "platform/sys_error.h"

namespace kova::measure {
namespace {

// No quoting: every comma separates two fields.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const auto comma = line.find(',', start);
    // After the last comma the count is npos, which substr takes as the rest of the line. "a,,b"
    // gives three fields with an empty middle one, and an empty line gives one empty field.
    fields.push_back(text::trim_unicode_space(line.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

// When two columns share a name the first one wins. A missing name is no error here: value_at
// turns it into a missing value for every row.
std::optional<std::size_t> column_named(const std::vector<std::string_view>& header, std::string_view name) {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (text::equal_ignoring_ascii_case(header[i], name)) return i;
  return std::nullopt;
}

std::optional<double> value_at(const std::vector<std::string_view>& row, std::optional<std::size_t> column) {
  // A row may be shorter than the header, so the index is checked against each row.
  if (!column || *column >= row.size()) return std::nullopt;
  return parse_csv_number(row[*column]);
}

// 20 ms gives 50 per second. Zero, negative and NaN times all fail the comparison and give 0.
double per_second(double ms) { return ms > 0 ? 1000.0 / ms : 0.0; }

// A number beyond a double's range still has a value: too large reads as infinity,
// too small as zero, each with its sign. Which of the two it is follows from the
// decimal order of its first significant digit plus its exponent.
double beyond_double_range(std::string_view number) {
  // Bounds the exponent so that adding it to an order taken from the text's length cannot
  // overflow.
  constexpr std::int64_t kFar = std::int64_t{1} << 40;
  const auto e = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, e);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");  // a zero is never out of range
  // The power of ten of the first significant digit: "123.4e400" starts at order 2 and ends at
  // 402, so it is infinite; "0.001e-400" starts at -3 and ends at -403, so it is zero.
  std::int64_t order = first < point ? static_cast<std::int64_t>(point - first) - 1
                                     : -static_cast<std::int64_t>(first - point);
  if (e != std::string_view::npos) {
    std::string_view exponent = number.substr(e + 1);
    if (exponent.starts_with('+')) exponent.remove_prefix(1);
    std::int64_t value = 0;
    const auto parsed = std::from_chars(exponent.data(), exponent.data() + exponent.size(), value);
    // An exponent too long for 64 bits leaves value unset by from_chars, so its sign alone
    // decides.
    if (parsed.ec != std::errc()) value = exponent.starts_with('-') ? -kFar : kFar;
    order += std::clamp(value, -kFar, kFar);
  }
  const double magnitude = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return number.starts_with('-') ? -magnitude : magnitude;
}

}  // namespace

std::string_view without_byte_order_mark(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (text.starts_with(kMark)) text.remove_prefix(kMark.size());
  return text;
}

std::optional<double> parse_csv_number(std::string_view field) {
  // from_chars takes a minus sign but not a plus.
  if (field.size() > 1 && field.front() == '+' && field[1] != '-' && field[1] != '+') field.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // Tested before the range error, because from_chars reports the end of the number even when it
  // is out of range: "1e999" goes on, "1e999x" is rejected.
  if (field.empty() || end != field.data() + field.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return beyond_double_range(field);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

Result<CaptureOutcome> capture_frame_stats_of_text(std::string_view text) {
  // The 2.x console writes its CSV as UTF-8 with a byte-order mark.
  text = without_byte_order_mark(text);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Ends the loop after a last line without a newline. A text that does end in one adds no empty
    // line, since start then equals the size.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (lines.empty()) return fail("Empty CSV");

  const auto header = split_fields(lines.front());
  const auto application_column = column_named(header, "Application");
  const auto frame_column = column_named(header, "MsBetweenPresents");
  const auto gpu_column = column_named(header, "MsGPUBusy");
  const auto latency_column = column_named(header, "MsRenderPresentLatency");
  if (!frame_column) return CaptureOutcome();

  std::optional<std::string> application;
  std::vector<double> frames, gpu_busy, latencies;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (text::trim_unicode_space(lines[i]).empty()) continue;
    const auto row = split_fields(lines[i]);
    // The first non-empty name stands for the whole capture, even if its row has no usable frame
    // time.
    if (!application && application_column && *application_column < row.size() && !row[*application_column].empty())
      application = std::string(row[*application_column]);
    // Each metric is filtered on its own, so the three vectors can differ in length and their
    // indexes do not match up. NaN fails these comparisons too.
    if (auto v = value_at(row, frame_column); v && *v > 0 && *v < 1000) frames.push_back(*v);
    if (auto v = value_at(row, gpu_column); v && *v > 0) gpu_busy.push_back(*v);
    if (auto v = value_at(row, latency_column); v && *v > 0) latencies.push_back(*v);
  }
  auto frame_time = summarize_stats(frames, kFrameTimeThresholdMs);
  if (!frame_time) return CaptureOutcome();

  CaptureFrameStats stats;
  stats.application = application.value_or("unknown");
  stats.frame_time = *frame_time;
  stats.gpu_busy = summarize_stats(gpu_busy, kGpuBusyThresholdMs);
  stats.render_present_latency = summarize_stats(latencies, kRenderLatencyThresholdMs);
  // Rates come from summarized times, not from averaged rates: frames of 10 and 30 ms have a mean
  // of 20 ms, hence 50 fps. The lows use the slow end, so a p99 of 25 ms gives 40 fps.
  stats.mean_fps = per_second(frame_time->mean);
  stats.fps_1pct_low = per_second(frame_time->p99);
  stats.fps_01pct_low = per_second(frame_time->p99_9);
  stats.frame_count = frames.size();
  return CaptureOutcome(std::move(stats));
}

Result<CaptureOutcome> compute_capture_frame_stats(platform::FileSystem& files, const std::string& path) {
  auto text = files.read_file(path);
  if (!text) return fail("Failed to read " + path + ": " + platform::os_error_text(text.error()));
  if (!text::is_valid_utf8(*text)) return fail("Failed to read " + path + ": stream did not contain valid UTF-8");
  return capture_frame_stats_of_text(*text);
}

}  // namespace kova::measure
