/*
 * Runs the MSI device scan and the registry write that goes with it on a simulated machine, and
 * compares what comes back with the registry and device tree that the test arranged. The tests
 * change a value, a permission or a device state, or arm a fault, then scan again and look up a
 * device by its instance ID. A bad value spoils one device's field, whereas refused access to a
 * key fails the whole scan. Several tests end by counting open keys, which must be zero on failing
 * paths too.
 */
#include "msi/msi_inventory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "msi_test_fixture.h"

namespace kova::msi {
namespace {

using platform::RegistryRoot;
using testing::MsiTest;

// The golden file lies beside this source, found through __FILE__, so the test needs the source
// tree where it was compiled.
std::string golden_path() {
  return (std::filesystem::path(__FILE__).parent_path() / "default_inventory.golden.json").string();
}

std::string scan_text(platform::Platform& platform) {
  auto devices = scan_msi_devices(platform);
  if (!devices) return "error: " + devices.error().message;
  return json::to_pretty(*devices) + "\n";
}

class MsiInventoryTest : public MsiTest {};

TEST_F(MsiInventoryTest, DefaultMachineMatchesGolden) {
  const std::string actual = scan_text(platform());
  // With the variable set the file is overwritten first and the comparison then holds by
  // construction, so the changed golden has to be read by a person before it is kept.
  if (std::getenv("KOVA_UPDATE_GOLDEN")) testing::write_host_file(golden_path(), actual);
  EXPECT_EQ(actual, testing::read_host_file(golden_path()));
  EXPECT_EQ(host().registry().open_key_count(), 0u);
}

// Returns null for a device the scan left out. The pointer reaches into the list: on a temporary
// scan result it lives only to the end of that full expression.
const MsiDevice* find(const std::vector<MsiDevice>& devices, const std::string& id) {
  for (const auto& d : devices)
    if (d.instance_id == id) return &d;
  return nullptr;
}

std::string instance_key(const std::string& id) { return std::string(kEnumPath) + "\\" + id; }

// A nonzero number means enabled, in either byte order: 5, or the big-endian bytes 0 0 0 1. Text,
// or eight or two bytes under a DWORD type, is unknown, which groups the GPU as if nothing were
// enabled.
TEST_F(MsiInventoryTest, OverrideStateFollowsTheValueAndAMistypedValueIsUnknownForThatDeviceOnly) {
  struct Case {
    platform::RegistryData data;
    MsiOverrideState state;
    MsiDeviceGroup group;
  };
  const Case cases[] = {
      {platform::reg_dword(5), MsiOverrideState::enabled, MsiDeviceGroup::already_active},
      {platform::reg_dword(0), MsiOverrideState::disabled, MsiDeviceGroup::suggested},
      {{platform::reg::kDwordBigEndian, {0, 0, 0, 1}},
       MsiOverrideState::enabled,
       MsiDeviceGroup::already_active},
      {{platform::reg::kDwordBigEndian, {0, 0, 0, 0}},
       MsiOverrideState::disabled,
       MsiDeviceGroup::suggested},
      {platform::reg_sz("1"), MsiOverrideState::unknown, MsiDeviceGroup::suggested},
      {{platform::reg::kDword, {1, 0, 0, 0, 0, 0, 0, 0}},
       MsiOverrideState::unknown,
       MsiDeviceGroup::suggested},
      {{platform::reg::kDword, {1, 0}}, MsiOverrideState::unknown, MsiDeviceGroup::suggested},
  };
  for (const auto& c : cases) {
    set_msi_value(testing::kGpu, c.data);
    auto devices = scan_msi_devices(platform());
    ASSERT_TRUE(devices) << devices.error().message;
    EXPECT_EQ(devices->size(), 10u);
    const MsiDevice* gpu = find(*devices, testing::kGpu);
    ASSERT_NE(gpu, nullptr);
    EXPECT_EQ(gpu->override_state, c.state);
    EXPECT_EQ(gpu->group, c.group);
    // The network card has no value of its own, so it shows that the GPU's bad data did not
    // spread.
    EXPECT_EQ(find(*devices, testing::kNic)->override_state, MsiOverrideState::driver_default);
  }
  clear_msi_value(testing::kGpu);
  EXPECT_EQ(find(*scan_msi_devices(platform()), testing::kGpu)->override_state,
            MsiOverrideState::driver_default);
}

TEST_F(MsiInventoryTest, UnreadableOverrideOrRootFailsTheScan) {
  registry().deny_access(RegistryRoot::LocalMachine, msi_settings_path(testing::kGpu),
                         platform::reg::kQueryValue);
  auto denied = scan_msi_devices(platform());
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message,
            std::string("打开 ") + testing::kGpu + " 的 MSI 配置失败: 拒绝访问。 (os error 5)");
  // A zero mask lifts the refusal, so the second failure can come only from the PCI root.
  registry().deny_access(RegistryRoot::LocalMachine, msi_settings_path(testing::kGpu), 0);

  registry().deny_access(RegistryRoot::LocalMachine, std::string(kEnumPath) + "\\PCI",
                         platform::reg::kQueryValue);
  auto root = scan_msi_devices(platform());
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().message, "无法枚举 PCI 设备: 拒绝访问。 (os error 5)");
  EXPECT_EQ(registry().open_key_count(), 0u);
}

TEST_F(MsiInventoryTest, DeviceTreeDecidesPresenceAndHealth) {
  devices().set_problem(testing::kGpu, platform::cm::kProblemDisabled);
  devices().set_present(testing::kNic, false);
  // Only the first status query fails. Its device stays in the list as not started with problem
  // code 4294967295, all 32 bits set, while the disabled GPU carries the code 22 and the absent
  // network card is dropped.
  faults().fail_next("CM_Get_DevNode_Status",
                     platform::cm::kFailure);  // the first device enumerated: HD audio
  auto scanned = scan_msi_devices(platform());
  ASSERT_TRUE(scanned) << scanned.error().message;
  EXPECT_EQ(find(*scanned, testing::kNic), nullptr);
  const MsiDevice* gpu = find(*scanned, testing::kGpu);
  EXPECT_FALSE(gpu->started);
  EXPECT_EQ(gpu->problem_code, 22u);
  EXPECT_EQ(gpu->group, MsiDeviceGroup::unavailable);
  EXPECT_EQ(gpu->reason, "设备未正常启动，禁止修改");
  const MsiDevice& audio =
      *find(*scanned, "PCI\\VEN_10DE&DEV_22BA&SUBSYS_889D1043&REV_A1\\4&2d78ab8f&0&0108");
  EXPECT_FALSE(audio.started);
  EXPECT_EQ(audio.problem_code, 4294967295u);

  // Devices marked absent are left out, and with all of them absent the scan succeeds with an
  // empty list rather than failing.
  for (const auto& d : *scanned) devices().set_present(d.instance_id, false);
  auto empty = scan_msi_devices(platform());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// The listing of the device keys meets what a real registry answers while it is read:
// a device key another program deletes (its handle then answers "key deleted" at every
// index), a name that cannot be read, names that cannot be read without end, a refused
// handle. The scan ends in each case, and says why where it cannot be complete.
TEST_F(MsiInventoryTest, AListingThatFailsEndsTheScan) {
  // Listed first; no device of the scan is behind it.
  const std::string first = "VEN_10DE&DEV_1B80&SUBSYS_85AA1043&REV_A1";
  const std::size_t listed = scan_msi_devices(platform())->size();
  struct Case {
    const char* what;
    std::function<void()> arm;
    std::string error;  // empty: the scan succeeds with every other device
  };
  const std::vector<Case> cases = {
      {"one name that cannot be read", [&] { faults().fail_next("RegEnumKeyExW", platform::win32::kMoreData); }, ""},
      {"names that cannot be read without end",
       [&] {
         // One unreadable name is passed over, but 65 in a row end the scan, so a key that never
         // yields a name can't hold it in a loop.
         for (int i = 0; i < 65; ++i) faults().fail_next("RegEnumKeyExW", platform::win32::kMoreData);
       },
       "无法枚举 PCI 设备: "},
      {"the device key's listing refused",
       [&] { faults().fail_next("RegEnumKeyExW", platform::win32::kAccessDenied, 1); },
       "无法枚举 PCI 设备 " + first + ": 拒绝访问。 (os error 5)"},
      // Last: the key stays deleted. The keys after it move up an index, so the one
      // right after it may be missed, as on Windows.
      {"the device key deleted while it is listed",
       [&] {
         // The 1 lets the first call through, which lists the device key under PCI. The action
         // then runs just before the second call, the one that lists inside that key.
         faults().act_before(
             "RegEnumKeyExW",
             [&] { registry().outside_delete_key(RegistryRoot::LocalMachine, std::string(kEnumPath) + "\\PCI\\" + first); },
             1);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faults().clear();
    c.arm();
    auto scanned = scan_msi_devices(platform());
    faults().clear();
    if (c.error.empty()) {
      ASSERT_TRUE(scanned) << scanned.error().message;
      // One device may be missing, no more, and finding kUsbIntel shows that the scan went on past
      // the damaged spot.
      EXPECT_GE(scanned->size(), listed - 1);
      EXPECT_NE(find(*scanned, testing::kUsbIntel), nullptr);
    } else {
      ASSERT_FALSE(scanned);
      EXPECT_EQ(scanned.error().message.substr(0, c.error.size()), c.error);
    }
    EXPECT_EQ(registry().open_key_count(), 0u);
  }
}

// Each of the three values has a type or length that can't be parsed. They count as absent, so the
// summary reads as for a device without a policy, and the scan still succeeds.
TEST_F(MsiInventoryTest, UnparsablePolicyValuesAndCaseOfTheClassGuid) {
  const std::string policy = interrupt_management_path(testing::kUsbIntel, "Affinity Policy");
  registry().outside_set_value(RegistryRoot::LocalMachine, policy, "DevicePolicy",
                               platform::reg_sz("4"));
  registry().outside_set_value(RegistryRoot::LocalMachine, policy, "GroupPolicy",
                               {platform::reg::kDword, {1, 0}});
  registry().outside_set_value(RegistryRoot::LocalMachine, policy, "AssignmentSetOverride",
                               {platform::reg::kBinary, {}});
  auto scanned = scan_msi_devices(platform());
  ASSERT_TRUE(scanned);
  const MsiInterruptPolicy& p = find(*scanned, testing::kUsbIntel)->interrupt_policy;
  EXPECT_FALSE(p.device_policy || p.group_policy || p.group || p.assignment_set_override);
  EXPECT_EQ(p.summary, "系统默认（未发现可解析的显式中断策略）");

  // The bytes 0 0 0 2 are 2 in big-endian order; read the other way they would give 33554432.
  registry().outside_set_value(RegistryRoot::LocalMachine, policy, "Group",
                               {platform::reg::kDwordBigEndian, {0, 0, 0, 2}});
  EXPECT_EQ(find(*scan_msi_devices(platform()), testing::kUsbIntel)->interrupt_policy.group, 2u);
  // The GPU's ClassGUID is stored in upper case in the profile.
  EXPECT_EQ(find(*scanned, testing::kGpu)->class_guid, "{4d36e968-e325-11ce-bfc1-08002be10318}");
}

TEST_F(MsiInventoryTest, NamesSortWithoutCaseAndEqualNamesKeepEnumerationOrder) {
  // Enumerated in this order: HD audio, GPU, NVMe.
  const char* ids[] = {"PCI\\VEN_10DE&DEV_22BA&SUBSYS_889D1043&REV_A1\\4&2d78ab8f&0&0108",
                       testing::kGpu,
                       "PCI\\VEN_144D&DEV_A80C&SUBSYS_A801144D&REV_00\\4&1b3e7d2&0&0020"};
  // Without case, A and a are equal and come before b. The GPU was enumerated before the NVMe
  // drive, so it stays ahead of it: the result is ids 1, 2, 0.
  const char* names[] = {"b", "A", "a"};
  for (int i = 0; i < 3; ++i)
    registry().outside_set_value(RegistryRoot::LocalMachine, instance_key(ids[i]), "FriendlyName",
                                 platform::reg_sz(names[i]));
  auto scanned = scan_msi_devices(platform());
  ASSERT_TRUE(scanned);
  ASSERT_GE(scanned->size(), 3u);
  EXPECT_EQ((*scanned)[0].instance_id, ids[1]);
  EXPECT_EQ((*scanned)[1].instance_id, ids[2]);
  EXPECT_EQ((*scanned)[2].instance_id, ids[0]);
}

// No value given means removal. Removal from a device without a settings key succeeds and must not
// create the key, while writing 1 creates it.
TEST_F(MsiInventoryTest, WriteReadsBackAndRemovingFromAMissingKeyIsNothingToDo) {
  ASSERT_TRUE(write_msi_supported(platform().registry, testing::kGpu, 0u));
  EXPECT_EQ(msi_value(testing::kGpu), platform::reg_dword(0));
  ASSERT_TRUE(write_msi_supported(platform().registry, testing::kGpu, std::nullopt));
  EXPECT_FALSE(msi_value(testing::kGpu));

  ASSERT_TRUE(write_msi_supported(platform().registry, testing::kUsbAsmedia, std::nullopt));
  EXPECT_FALSE(
      registry().key_exists(RegistryRoot::LocalMachine, msi_settings_path(testing::kUsbAsmedia)));
  ASSERT_TRUE(write_msi_supported(platform().registry, testing::kUsbAsmedia, 1u));
  EXPECT_EQ(msi_value(testing::kUsbAsmedia), platform::reg_dword(1));

  const std::string id = testing::kGpu;
  struct Case {
    const char* op;
    std::optional<std::uint32_t> value;
    std::string message;
  };
  const Case cases[] = {
      {"RegCreateKeyExW", 1u, "打开 " + id + " 的 MSI 写入路径失败: 拒绝访问。 (os error 5)"},
      {"RegSetValueExW", 1u, "写入 " + id + " 的 MSISupported 失败: 拒绝访问。 (os error 5)"},
      {"RegOpenKeyExW", std::nullopt,
       "打开 " + id + " 的 MSI 恢复路径失败: 拒绝访问。 (os error 5)"},
      {"RegDeleteValueW", std::nullopt,
       "删除 " + id + " 的 MSISupported 失败: 拒绝访问。 (os error 5)"},
  };
  for (const auto& c : cases) {
    // 7 is neither what a write of 1 nor a removal would leave, so finding it afterwards proves
    // that the refused step changed nothing.
    set_msi_value(testing::kGpu, platform::reg_dword(7));
    faults().fail_next(c.op, platform::win32::kAccessDenied);
    auto written = write_msi_supported(platform().registry, testing::kGpu, c.value);
    ASSERT_FALSE(written) << c.op;
    EXPECT_EQ(written.error().message, c.message);
    EXPECT_EQ(msi_value(testing::kGpu), platform::reg_dword(7)) << c.op;
  }
  EXPECT_EQ(registry().open_key_count(), 0u);
}

}  // namespace
}  // namespace kova::msi
