// The Vav hardware key of the simulated machine's inventory, with and without SMBIOS.
#include "tuning/vav_rounds/vav_hardware_key.h"

#include <gtest/gtest.h>

#include <string>

#include "unit/platform/profile_machine_test.h"

namespace kova::tuning::vav {
namespace {

class VavHardwareKeyTest : public kova::testing::ProfileMachineTest {
 protected:
  std::string key_of_machine() {
    auto inventory = collect_platform_baseline(platform());
    EXPECT_TRUE(inventory) << inventory.error().message;
    return inventory ? vav_hardware_key(*inventory) : std::string{};
  }
};

TEST_F(VavHardwareKeyTest, JoinsCpuIdentityFirmwareAndBoard) {
  EXPECT_EQ(key_of_machine(), "GenuineIntel:6:183:1:1.20:Z790 GAMING");
}

TEST_F(VavHardwareKeyTest, NoSmbiosEndsInTwoColons) {
  machine().mutate(platform::sim::MachineArea::firmware,
                   [](platform::sim::MachineState& s) { s.firmware.reset(); });
  const std::string key = key_of_machine();
  EXPECT_EQ(key, "GenuineIntel:6:183:1::");
}

}  // namespace
}  // namespace kova::tuning::vav
