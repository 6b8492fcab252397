#pragma once
// The record of a failed voltage round trip, "intel-voltage-offset-channel-failure.json":
// once honoured it refuses every later voltage write on that machine. New writes are
// refused at once on the voltage adapter platform.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json.h"
#include "platform/platform.h"
#include "tuning/intel_voltage_transaction/hardware_key.h"

namespace kova::tuning::voltage {

inline constexpr const char* kChannelFailureFile = "intel-voltage-offset-channel-failure.json";
inline constexpr std::size_t kChannelFailureReasonBytes = 2000;
inline constexpr std::size_t kChannelFailureFileBytes = 8192;

struct ChannelFailure {
  std::uint32_t schema = 1;
  std::uint32_t protocol = kVoltageBackendProtocol;
  HardwareKey hardware;
  std::uint32_t original = 0;
  std::uint32_t target = 0;
  std::string reason;
  bool exact_restore = false;
  std::uint64_t timestamp = 0;  // Unix milliseconds

  bool operator==(const ChannelFailure&) const = default;

  static auto json_record() {
    using C = ChannelFailure;
    using namespace kova::json;
    return record<C>("ChannelFailure", field("schema", &C::schema), field("protocol", &C::protocol),
                     field("hardware", &C::hardware), field("original", &C::original),
                     field("target", &C::target), field("reason", &C::reason),
                     field("exact_restore", &C::exact_restore), field("timestamp", &C::timestamp));
  }
};

// Pretty, two-space indented, the reason cut to 2,000 bytes before a character, so the
// reader's rule keeps the program's own record.
std::string serialize_channel_failure(ChannelFailure failure);

// Whether a record read from the file is honoured now for the machine `current`.
bool channel_failure_honoured(std::string_view file_text, const HardwareKey& current,
                              std::uint64_t now_unix_ms);

// True at once on the adapter platform; otherwise true only for an honoured record.
bool voltage_set_refused(platform::Platform& platform, const PlatformBaseline& baseline);

}  // namespace kova::tuning::voltage
