#pragma once
// The machine's form of a PresentMon service ETL file (".etl" on the machine): JSON
// lines. The first line is the header {"ketl": 1, "frequency": counter ticks per
// second, "events_lost": n, "buffers_lost": n}; every further line is one present:
//   {"pid", "cpu_start_qpc" (counter ticks), "frame_ms", "cpu_busy_ms",
//    "cpu_wait_ms", "gpu_latency_ms", "gpu_busy_ms", "gpu_wait_ms", "gpu_time_ms",
//    "display_latency_ms", "present_mode"}
// The service writes it when its log ends; the console reads it offline.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kova::platform::sim {

struct SimEtlPresent {
  std::uint32_t pid = 0;
  std::uint64_t cpu_start_qpc = 0;
  double frame_ms = 0;
  double cpu_busy_ms = 0;
  double cpu_wait_ms = 0;
  double gpu_latency_ms = 0;
  double gpu_busy_ms = 0;
  double gpu_wait_ms = 0;
  double gpu_time_ms = 0;
  double display_latency_ms = 0;
  std::string present_mode;

  bool operator==(const SimEtlPresent&) const = default;
};

struct SimEtlRecording {
  std::int64_t frequency = 0;
  std::uint32_t events_lost = 0;
  std::uint32_t buffers_lost = 0;
  std::vector<SimEtlPresent> presents;

  bool operator==(const SimEtlRecording&) const = default;
};

std::string write_etl_recording(const SimEtlRecording& recording);
// Fails with a short English text naming the line that is not of the form.
Result<SimEtlRecording> read_etl_recording(std::string_view text);

}  // namespace kova::platform::sim
