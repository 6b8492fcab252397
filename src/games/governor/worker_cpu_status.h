#pragma once
// Where the governor's own worker thread may run, as the resident status shows it.
// The policy-thread keeper fills it; until it places the thread the record is empty.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace kova::games::governor {

struct WorkerCpuStatus {
  std::vector<std::uint32_t> cpu_set_ids;
  std::vector<std::uint8_t> logical_cpu_indices;
  std::optional<std::string> error;

  bool operator==(const WorkerCpuStatus&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using W = WorkerCpuStatus;
    return record<W>("WorkerCpuStatus", field("cpu_set_ids", &W::cpu_set_ids),
                     field("logical_cpu_indices", &W::logical_cpu_indices), optional_field("error", &W::error));
  }
};

}  // namespace kova::games::governor
