// The simulated firmware's SMBIOS table: laid out from the machine's members, or its
// raw table byte for byte; absent firmware and an armed fault answer 0.
#include "platform/sim/firmware/sim_firmware.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

class SimFirmwareTest : public testing::SimTest {
 protected:
  // Asks twice, as a Windows caller does: an empty buffer yields the needed size, then the real
  // read gets 16 bytes more than that. The spare bytes show that the reported size is the table's
  // and not the buffer's, and the 0xEE filling makes any byte the read left unwritten stand out.
  std::vector<std::uint8_t> table() {
    auto& firmware = platform().firmware;
    const auto size = firmware.system_firmware_table(kFirmwareProviderRsmb, 0, {});
    EXPECT_EQ(size.last_error, win32::kInsufficientBuffer);
    std::vector<std::uint8_t> out(size.size + 16, 0xEE);
    const auto read = firmware.system_firmware_table(kFirmwareProviderRsmb, 0, out);
    EXPECT_EQ(read.size, size.size);
    out.resize(read.size);
    return out;
  }
  void set_firmware(std::optional<SimFirmware> firmware) {
    machine().mutate(MachineArea::firmware, [&](MachineState& s) { s.firmware = firmware; });
  }
};

TEST_F(SimFirmwareTest, TheTableIsLaidOutFromTheMachinesMembers) {
  SimFirmware firmware;
  firmware.smbios_version = {3, 2};
  firmware.system = SimBoardIdentity{"Maker", std::nullopt, "v2"};
  firmware.memory_slots = {
      SimMemorySlot{.size_mb = 65536, .memory_type = 0x22, .form_factor = 0x09}};
  set_firmware(firmware);
  const auto data = table();
  // The header is eight bytes long. A shorter table would make the reads below run past its end
  // and data.size() - 8 wrap around.
  ASSERT_GE(data.size(), 8u);
  EXPECT_EQ(data[1], 3);
  EXPECT_EQ(data[2], 2);
  // The length is stored low byte first and counts only the structures after the header.
  const std::uint32_t length = data[4] | data[5] << 8 | data[6] << 16 | data[7] << 24;
  EXPECT_EQ(length, data.size() - 8);
  // Types 0, 1, 2, 17, 127, each after its string set.
  std::vector<std::uint8_t> types;
  std::size_t at = 8;
  std::size_t memory_device = 0;
  while (at < data.size()) {
    types.push_back(data[at]);
    if (data[at] == 17) memory_device = at;
    // The second byte of a structure is the length of its fixed part, so this lands on its
    // strings. They end with two zero bytes, which are there even when a structure has no strings;
    // the walk stops at that pair and then steps over it.
    at += data[at + 1];
    while (!(data[at] == 0 && data[at + 1] == 0)) ++at;
    at += 2;
  }
  EXPECT_EQ(types, (std::vector<std::uint8_t>{0, 1, 2, 17, 127}));
  // 64 GiB does not fit the size word: 0x7FFF, then the extended size in MiB.
  ASSERT_NE(memory_device, 0u);
  EXPECT_EQ(data[memory_device + 0x0C] | data[memory_device + 0x0D] << 8, 0x7FFF);
  // 65536 is 0x010000, so the two low bytes are 0 and the 1 sits in the third; reading only two
  // bytes would give 0.
  EXPECT_EQ(data[memory_device + 0x1C] | data[memory_device + 0x1D] << 8 |
                data[memory_device + 0x1E] << 16,
            65536);
  EXPECT_EQ(data[memory_device + 0x12], 0x22);
}

TEST_F(SimFirmwareTest, ARawTableIsAnsweredByteForByteAndNoFirmwareAnswersNothing) {
  SimFirmware raw;
  raw.raw_table = "AAMFAAYAAAB/BAAAAAA=";
  set_firmware(raw);
  // The header's length field says 6, and six bytes follow the eight of the header.
  EXPECT_EQ(table(), (std::vector<std::uint8_t>{0, 3, 5, 0, 6, 0, 0, 0, 127, 4, 0, 0, 0, 0}));
  // The raw table is still in place, so the size of 0 below comes from the fault alone. Missing
  // firmware also answers 0 but with a different error code.
  faults().fail_next("GetSystemFirmwareTable", 5);
  const auto failed = platform().firmware.system_firmware_table(kFirmwareProviderRsmb, 0, {});
  EXPECT_EQ(failed.size, 0u);
  EXPECT_EQ(failed.last_error, 5u);
  set_firmware(std::nullopt);
  const auto none = platform().firmware.system_firmware_table(kFirmwareProviderRsmb, 0, {});
  EXPECT_EQ(none.size, 0u);
  EXPECT_EQ(none.last_error, win32::kInvalidFunction);
}

}  // namespace
}  // namespace kova::platform::sim
