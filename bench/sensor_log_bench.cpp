// The external sensor log on long inputs: aligning a 100,000-sample capture to a
// 1,000,000-row log against parsing that log (ratio, budget < 1: the nearest-row
// search costs less than reading the rows), and parsing the 1,000,000-row log against
// a 100,000-row one (ratio, budget ≤ 15 for ten times the rows: the reading is
// linear).
//
//   sensor_log_bench [rounds]
//
// The 1,000,000-row parse is also judged against a plain loop over the same text, timed
// in the same rounds: lines split at their commas and every field read with
// std::from_chars into rows of five numbers. So a parse that did its work twice misses
// though its growth holds. Prints ms per call and the ratios; exits 1 when a ratio is
// over its budget, 2 when the log does not parse or the alignment misses a sample.
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_figures.h"
#include "bench_timing.h"
#include "tuning/baseline/capture.h"
#include "tuning/sensor_log/alignment.h"
#include "tuning/sensor_log/external_log.h"

namespace {

using namespace kova::tuning;

constexpr std::uint64_t kStart = 1'700'000'000'000;

// One row every 100 ms from kStart, every column present, values varying by row.
std::string csv_of(std::size_t rows) {
  std::string csv =
      "timestamp_ms,temperature_c,package_power_w,reported_clock_mhz,effective_clock_mhz\n";
  csv.reserve(rows * 48);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t wobble = (i * 7919) % 1000;
    csv += std::to_string(kStart + i * 100) + "," + std::to_string(40 + wobble / 25) + "." +
           std::to_string(wobble % 10) + "," + std::to_string(100 + wobble / 10) + ",4000," +
           std::to_string(3800 + wobble / 7) + "\n";
  }
  return csv;
}

// One sample a second with no readings, so every matched sample fills all four.
baseline::BaselineCapture capture_of(std::size_t samples) {
  baseline::BaselineCapture capture;
  capture.run_id = "bench";
  capture.started_at_unix_ms = kStart;
  capture.sensor_source = {"pawnio_intel_msr_primary", std::nullopt, std::nullopt, true, true};
  capture.samples.resize(samples);
  for (std::size_t i = 0; i < samples; ++i) capture.samples[i].elapsed_ms = i * 1000 + 30;
  return capture;
}

// The least a parse does: the header skipped, every row's five fields read.
std::size_t plain_parse(const std::string& csv) {
  std::vector<std::array<double, 5>> rows;
  const char* at = csv.data() + csv.find('\n') + 1;
  const char* end = csv.data() + csv.size();
  while (at < end) {
    std::array<double, 5> row{};
    for (double& field : row) {
      at = std::from_chars(at, end, field).ptr;
      if (at < end && (*at == ',' || *at == '\n')) ++at;
    }
    rows.push_back(row);
  }
  return rows.size();
}

// Milliseconds of one parse, negative when the log does not parse.
double parse_ms(const std::string& csv) {
  const double start = kova::bench::wall_seconds();
  auto log = sensor_log::parse_external_sensor_csv(csv, "bench.csv");
  const double ms = (kova::bench::wall_seconds() - start) * 1e3;
  if (!log) std::fprintf(stderr, "the log did not parse: %s\n", log.error().message.c_str());
  return log ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kova::bench;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  Verdicts verdicts;
  const std::string small_csv = csv_of(100'000);
  const std::string large_csv = csv_of(1'000'000);
  auto log = sensor_log::parse_external_sensor_csv(large_csv, "bench.csv");
  if (!log) return verdicts.stop("sensor log", "the log did not parse: " + log.error().message);
  const auto capture = capture_of(100'000);
  std::vector<double> small_rounds, large_rounds, plain_rounds, align_rounds;
  bool measured = true;
  for (int r = 0; r < rounds && measured; ++r) {
    small_rounds.push_back(parse_ms(small_csv));
    large_rounds.push_back(parse_ms(large_csv));
    double start = wall_seconds();
    const std::size_t plain_rows = plain_parse(large_csv);
    plain_rounds.push_back((wall_seconds() - start) * 1e3);
    auto copy = capture;  // consumed by the alignment, made outside the timed part
    start = wall_seconds();
    auto aligned =
        sensor_log::align_external_sensor_log(std::move(copy), *log, sensor_log::SENSOR_LOG_ALIGNMENT_TOLERANCE_MS);
    align_rounds.push_back((wall_seconds() - start) * 1e3);
    measured = small_rounds.back() > 0 && large_rounds.back() > 0 && plain_rows == 1'000'000 && aligned &&
               aligned->alignment.matched_samples == capture.samples.size();
  }
  if (!measured) return verdicts.stop("sensor log", "a parse failed or the alignment did not match every sample");
  const double small_parse_ms = median(small_rounds), large_parse_ms = median(large_rounds);
  const double plain_ms = median(plain_rounds), align_ms = median(align_rounds);
  verdicts.ratio_at_most("sensor CSV parse, 100,000 -> 1,000,000 rows", large_parse_ms, small_parse_ms,
                         "the 100,000-row parse, " + figure_text(small_parse_ms, "ms") + "; ours " +
                             figure_text(large_parse_ms, "ms"),
                         15);
  verdicts.ratio_at_most("sensor CSV parse, 1,000,000 rows (" +
                             figure_text(static_cast<double>(large_csv.size()) / 1e6, "MB") + ")",
                         large_parse_ms, plain_ms,
                         "a plain from_chars loop over the same rows, " + figure_text(plain_ms, "ms") + "; ours " +
                             figure_text(large_parse_ms, "ms"),
                         4.5);
  verdicts.ratio_at_most("alignment of 100,000 samples to the 1,000,000 rows over their parse", align_ms,
                         large_parse_ms,
                         "parsing the rows, " + figure_text(large_parse_ms, "ms") + "; ours " +
                             figure_text(align_ms, "ms"),
                         1);
  return verdicts.exit_code();
}
