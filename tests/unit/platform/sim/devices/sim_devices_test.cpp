// The simulated device tree and boot: devices are found only while present, report
// their health as the configuration manager does, and take up their interrupt
// setting only when the machine starts again.
#include "platform/sim/devices/sim_devices.h"

#include <gtest/gtest.h>

#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

constexpr const char* kGpu = "PCI\\VEN_10DE&DEV_2684&SUBSYS_889D1043&REV_A1\\4&2d78ab8f&0&0008";
constexpr const char* kOldGpu = "PCI\\VEN_10DE&DEV_1B80&SUBSYS_85AA1043&REV_A1\\4&2d78ab8f&0&0008";
constexpr const char* kWifi = "PCI\\VEN_8086&DEV_2725&SUBSYS_00248086&REV_1A\\4&f3d0e6c&0&00E5";
constexpr const char* kUsbAsmedia =
    "PCI\\VEN_1B21&DEV_3242&SUBSYS_87561043&REV_00\\4&3a1c2b50&0&00E4";
constexpr const char* kNic = "PCI\\VEN_8086&DEV_15F3&SUBSYS_87D21043&REV_03\\6&1c2a9b2e&0&000800E2";

class SimDevicesTest : public testing::SimTest {
 protected:
  Devices& tree() { return platform().devices; }
  CmResult<DevNodeStatus> status_of(const std::string& id) {
    auto node = tree().locate_devnode(id);
    if (!node) return std::unexpected(node.error());
    return tree().devnode_status(*node);
  }
  void set_msi(const std::string& id, const RegistryData& data) {
    host().registry().outside_set_value(RegistryRoot::LocalMachine, msi_properties_path(id),
                                        "MSISupported", data);
  }
};

TEST_F(SimDevicesTest, PresentDevicesAreLocatedAndReportTheirHealth) {
  std::string lower = kGpu;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto gpu = status_of(lower);
  ASSERT_TRUE(gpu);
  EXPECT_TRUE(gpu->status & cm::kStarted);
  EXPECT_FALSE(gpu->status & cm::kHasProblem);
  EXPECT_EQ(gpu->problem, 0u);

  auto wifi = status_of(kWifi);
  ASSERT_TRUE(wifi);
  EXPECT_FALSE(wifi->status & cm::kStarted);
  EXPECT_TRUE(wifi->status & cm::kHasProblem);
  EXPECT_EQ(wifi->problem, cm::kProblemDisabled);

  EXPECT_EQ(tree().locate_devnode(kOldGpu).error(), cm::kNoSuchDevNode);
  EXPECT_EQ(tree().locate_devnode("").error(), cm::kInvalidDeviceId);
  EXPECT_EQ(tree().devnode_status(DevNode{0}).error(), cm::kInvalidDevNode);

  // A node located before the device went away no longer answers.
  auto node = tree().locate_devnode(kGpu);
  ASSERT_TRUE(node);
  host().devices().set_present(kGpu, false);
  EXPECT_EQ(tree().devnode_status(*node).error(), cm::kNoSuchDevNode);

  faults().fail_next("CM_Locate_DevNodeW", cm::kFailure);
  EXPECT_EQ(tree().locate_devnode(kNic).error(), cm::kFailure);
}

TEST_F(SimDevicesTest, BootIdentityHoldsThroughClockChangesAndRestartsAndMovesOnReboot) {
  const std::uint64_t first = platform().boot.boot_started_unix_ms();
  EXPECT_EQ(first, clock_.unix_ms());
  clock_.advance(std::chrono::hours(2));
  clock_.set_wall_filetime(clock_.precise_filetime() - 5ULL * 3600 * 10'000'000);
  restart();
  EXPECT_EQ(platform().boot.boot_started_unix_ms(), first);

  clock_.advance(std::chrono::hours(1));
  machine().reboot();
  const std::uint64_t second = platform().boot.boot_started_unix_ms();
  EXPECT_EQ(second, clock_.unix_ms());
  EXPECT_NE(second, first);
  EXPECT_EQ(machine().state().boot.count, 2u);
  restart();
  EXPECT_EQ(platform().boot.boot_started_unix_ms(), second);
}

TEST_F(SimDevicesTest, InterruptSettingsTakeEffectAtTheNextStart) {
  // The controller cannot deliver MSI: asked for it, it fails to start after a reboot
  // and recovers once the override is gone again.
  set_msi(kUsbAsmedia, reg_dword(1));
  EXPECT_EQ(status_of(kUsbAsmedia)->problem, 0u);
  machine().reboot();
  EXPECT_EQ(status_of(kUsbAsmedia)->problem, cm::kProblemFailedStart);
  EXPECT_FALSE(host().devices().device(kUsbAsmedia)->msi_in_force);
  host().registry().outside_delete_value(RegistryRoot::LocalMachine,
                                         msi_properties_path(kUsbAsmedia), "MSISupported");
  machine().reboot();
  EXPECT_EQ(status_of(kUsbAsmedia)->problem, 0u);

  // Without an override the driver's default applies; a value that is not a DWORD
  // is ignored by the start.
  set_msi(kNic, reg_dword(0));
  machine().reboot();
  EXPECT_FALSE(host().devices().device(kNic)->msi_in_force);
  set_msi(kNic, reg_sz("0"));
  machine().reboot();
  EXPECT_TRUE(host().devices().device(kNic)->msi_in_force);

  // A driver that writes its own value at every start wins over the registry.
  machine().mutate([](MachineState& s) {
    for (auto& d : s.devices)
      if (d.instance_id == kNic) d.boot_msi_supported = 0;
  });
  set_msi(kNic, reg_dword(1));
  machine().reboot();
  EXPECT_EQ(host().registry().value(RegistryRoot::LocalMachine, msi_properties_path(kNic),
                                    "MSISupported"),
            reg_dword(0));
  EXPECT_FALSE(host().devices().device(kNic)->msi_in_force);

  // A problem set from outside (the user disabled it) outlasts reboots.
  host().devices().set_problem(kGpu, cm::kProblemDisabled);
  machine().reboot();
  EXPECT_EQ(status_of(kGpu)->problem, cm::kProblemDisabled);
}

}  // namespace
}  // namespace kova::platform::sim
