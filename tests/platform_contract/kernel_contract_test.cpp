// What the machine tells through kernel interfaces: its SMBIOS table, device names,
// trace sessions.
#include <cstring>

#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

// Asks the platform's firmware, device and event-tracing interfaces questions whose answers can be
// known beforehand: a size that stays the same, a name no driver has, a session nobody started.
// The tests share no state of their own, and two of them return early when proves() denies the
// capability they name.
class KernelContract : public ContractTest {};

TEST_F(KernelContract, TheSmbiosTableIsSizedThenCopied) {
  if (!proves("smbios_table")) return;
  Firmware& firmware = platform().firmware;
  const FirmwareTableAnswer sizing = firmware.system_firmware_table(kFirmwareProviderRsmb, 0, {});
  ASSERT_GT(sizing.size, 8u) << sizing.last_error;
  // Four bytes are fewer than the size just asserted to be above 8, so the call has to answer with
  // the size it needs, not with a count of bytes copied.
  std::vector<std::uint8_t> small(4);
  EXPECT_EQ(firmware.system_firmware_table(kFirmwareProviderRsmb, 0, small).size, sizing.size);
  std::vector<std::uint8_t> table(sizing.size);
  EXPECT_EQ(firmware.system_firmware_table(kFirmwareProviderRsmb, 0, table).size, sizing.size);
}

TEST_F(KernelContract, ADeviceNameNoDriverHasIsNotFound) {
  auto device = platform().device_io.create_file("\\\\.\\KovaNoSuchDevice", kGenericRead,
                                                 kFileShareRead | kFileShareWrite, kOpenExisting,
                                                 kFileAttributeNormal);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().code, win32::kFileNotFound);
}

TEST_F(KernelContract, StoppingATraceSessionNoOneStartedFindsNoInstance) {
  if (!proves("trace_sessions")) return;
  std::vector<std::uint8_t> properties(trace_properties::kStructureSize + 2048);
  const std::uint32_t size = static_cast<std::uint32_t>(properties.size());
  // The buffer states its own length and where the logger name goes: right behind the fixed
  // structure, in the 2048 spare bytes.
  std::memcpy(&properties[trace_properties::kWnodeBufferSize], &size, 4);
  const std::uint32_t logger_offset = trace_properties::kStructureSize;
  std::memcpy(&properties[trace_properties::kLoggerNameOffset], &logger_offset, 4);
  constexpr std::uint32_t kWmiInstanceNotFound = 4201;
  EXPECT_EQ(platform().event_tracing.control_trace(0, u"Kova Contract No Such Session", properties,
                                                   kEventTraceControlStop),
            kWmiInstanceNotFound);
}

}  // namespace
}  // namespace kova::contract
