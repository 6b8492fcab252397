#pragma once
// The MSI device manager's one request: list the devices with the journal, revert an
// earlier transaction, or configure devices, which is paused and always refused.
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "msi/msi_device.h"
#include "msi/msi_journal.h"

namespace kova::msi {

inline constexpr const char* kConfigurePaused = "MSI 设备配置已暂停；仅保留历史配置查询与恢复";

struct MsiDeviceChange {
  std::string instance_id;
  bool enabled = false;

  static auto json_record() {
    using namespace json;
    return record<MsiDeviceChange>("MsiDeviceChange",
                                   field("instance_id", &MsiDeviceChange::instance_id),
                                   field("enabled", &MsiDeviceChange::enabled));
  }
};

struct MsiScanRequest {};
struct MsiPendingRequest {};
struct MsiConfigureRequest {
  std::vector<MsiDeviceChange> changes;
  static auto json_record() {
    using namespace json;
    return record<MsiConfigureRequest>("MsiConfigureRequest",
                                       field("changes", &MsiConfigureRequest::changes));
  }
};
struct MsiRevertRequest {
  std::string transaction_id;
  static auto json_record() {
    using namespace json;
    return record<MsiRevertRequest>("MsiRevertRequest",
                                    field("transaction_id", &MsiRevertRequest::transaction_id));
  }
};

// Selected by the object's "action".
using MsiDeviceRequest =
    std::variant<MsiScanRequest, MsiPendingRequest, MsiConfigureRequest, MsiRevertRequest>;

struct MsiScanReply {
  std::vector<MsiDevice> devices;
  std::vector<MsiTransaction> transactions;
};
struct MsiTransactionReply {
  MsiTransaction transaction;
};
using MsiDeviceReply = std::variant<MsiScanReply, MsiTransactionReply>;

// The blocking body of the command.
Result<MsiDeviceReply> handle_msi_device_request(MsiContext& context,
                                                 const MsiDeviceRequest& request);

}  // namespace kova::msi

namespace kova::json {

template <>
struct Codec<msi::MsiDeviceRequest> {
  static Decoded<msi::MsiDeviceRequest> decode(const Value& v);
};

template <>
struct Codec<msi::MsiDeviceReply> {
  static Value encode(const msi::MsiDeviceReply& reply);
};

}  // namespace kova::json
