#include "tuning/intel_voltage_transaction/channel_status.h"

#include "json/json.h"

namespace kova::tuning::voltage {

std::string serialize_voltage_channel_status(const VoltageOffsetChannelStatus& status) {
  return json::to_compact(status);
}

}  // namespace kova::tuning::voltage
