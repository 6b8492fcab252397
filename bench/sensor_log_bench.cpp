// The external sensor log on long inputs: aligning a 100,000-sample capture to a
// 1,000,000-row log against parsing that log (ratio, budget < 1: the nearest-row
// search costs less than reading the rows), and parsing the 1,000,000-row log against
// a 100,000-row one (ratio, budget ≤ 15 for ten times the rows: the reading is
// linear).
//
//   sensor_log_bench [rounds]
//
// Prints ms per call and the two ratios; exits 1 when a ratio is over its budget.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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

template <class F>
double ms_per_call(int rounds, F&& call) {
  double total = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    call();
    total +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  return total / rounds;
}

sensor_log::ExternalSensorLog parse_or_exit(const std::string& csv) {
  auto log = sensor_log::parse_external_sensor_csv(csv, "bench.csv");
  if (!log) {
    std::fprintf(stderr, "the log did not parse: %s\n", log.error().message.c_str());
    std::exit(1);
  }
  return std::move(*log);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::string small_csv = csv_of(100'000);
  const std::string large_csv = csv_of(1'000'000);
  const double small_parse_ms = ms_per_call(rounds, [&] { parse_or_exit(small_csv); });
  const double large_parse_ms = ms_per_call(rounds, [&] { parse_or_exit(large_csv); });

  const auto log = parse_or_exit(large_csv);
  const auto capture = capture_of(100'000);
  double align_ms = 0;
  for (int r = 0; r < rounds; ++r) {
    auto copy = capture;  // consumed by the alignment, made outside the timed part
    align_ms += ms_per_call(1, [&] {
      auto aligned = sensor_log::align_external_sensor_log(
          std::move(copy), log, sensor_log::SENSOR_LOG_ALIGNMENT_TOLERANCE_MS);
      if (!aligned || aligned->alignment.matched_samples != capture.samples.size()) {
        std::fprintf(stderr, "the alignment did not match every sample\n");
        std::exit(1);
      }
    });
  }
  align_ms /= rounds;

  const double scale = large_parse_ms / small_parse_ms;
  const double against_parse = align_ms / large_parse_ms;
  std::printf("sensor CSV parse, 100,000 rows: %.2f ms\n", small_parse_ms);
  std::printf(
      "sensor CSV parse, 1,000,000 rows (%.1f MB): %.2f ms (%.2f x the 100,000, budget <= 15)\n",
      static_cast<double>(large_csv.size()) / 1e6, large_parse_ms, scale);
  std::printf(
      "alignment of 100,000 samples to the 1,000,000 rows: %.2f ms; align/parse %.3f (budget < "
      "1)\n",
      align_ms, against_parse);
  return scale <= 15 && against_parse < 1 ? 0 : 1;
}
