#pragma once
// The voltage channel's entry in the hardware tuning discovery report
// ("intel_voltage_offset_channel"): how far its record and its write path are
// trusted, and the offsets last read through the mailbox. Only the form is fixed
// here; the report that fills it is paused.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/enumeration.h"
#include "json/record.h"
#include "tuning/intel_voltage_transaction/mailbox.h"

namespace kova::tuning::voltage {

// The channel record: proven, none yet, too old, from another machine, unreadable.
enum class VoltageChannelState { verified, missing, expired, hardware_changed, invalid };
// The write path: declared but unproven, ignored by the firmware, proven, absent.
enum class VoltageWriteState { declared_unverified, firmware_ignored, verified, unavailable };

}  // namespace kova::tuning::voltage

template <>
struct kova::json::Enum<kova::tuning::voltage::VoltageChannelState> {
  using S = kova::tuning::voltage::VoltageChannelState;
  static constexpr std::pair<std::string_view, S> variants[] = {
      {"verified", S::verified},
      {"missing", S::missing},
      {"expired", S::expired},
      {"hardware_changed", S::hardware_changed},
      {"invalid", S::invalid}};
};

template <>
struct kova::json::Enum<kova::tuning::voltage::VoltageWriteState> {
  using S = kova::tuning::voltage::VoltageWriteState;
  static constexpr std::pair<std::string_view, S> variants[] = {
      {"declared_unverified", S::declared_unverified},
      {"firmware_ignored", S::firmware_ignored},
      {"verified", S::verified},
      {"unavailable", S::unavailable}};
};

namespace kova::tuning::voltage {

struct VoltageOffsetChannelStatus {
  VoltageChannelState state = VoltageChannelState::missing;
  VoltageWriteState write_state = VoltageWriteState::unavailable;
  bool verified = false;
  bool probe_available = false;
  std::string backend;
  std::string detail;
  std::optional<VoltageOffsetRead> readback;  // written as null when absent

  bool operator==(const VoltageOffsetChannelStatus&) const = default;

  static auto json_record() {
    using S = VoltageOffsetChannelStatus;
    using namespace kova::json;
    return record<S>("VoltageOffsetChannelStatus", field("state", &S::state),
                     field("write_state", &S::write_state), field("verified", &S::verified),
                     field("probe_available", &S::probe_available), field("backend", &S::backend),
                     field("detail", &S::detail), optional_field("readback", &S::readback));
  }
};

// Compact, as the discovery report embeds it.
std::string serialize_voltage_channel_status(const VoltageOffsetChannelStatus& status);

}  // namespace kova::tuning::voltage
