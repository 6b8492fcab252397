#pragma once
// Where the sensor readings of a capture came from: the backend that took them, its
// maker and version, whether its code was verified as signed and whether it only
// reads the hardware. Travels as "sensor_source" inside the baseline captures and
// reports and the session documents; the tools that analyse or replay a capture
// accept it only from a read-only backend.
#include <optional>
#include <string>

#include "json/record.h"

namespace kova::tuning {

struct SensorSource {
  // Free text to every reader ("pawnio_intel_msr_primary", "...+external_csv").
  std::string adapter;
  std::optional<std::string> vendor;
  std::optional<std::string> version;
  bool signature_checked = false;
  bool read_only = false;

  bool operator==(const SensorSource&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = SensorSource;
    return record<S>("SensorSource", field("adapter", &S::adapter),
                     optional_field("vendor", &S::vendor), optional_field("version", &S::version),
                     field("signature_checked", &S::signature_checked),
                     field("read_only", &S::read_only));
  }
};

}  // namespace kova::tuning
