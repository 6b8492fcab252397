#include "account/device_identity.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/text.h"
#include "platform/sim/machine/sim_control.h"
#include "support/sim_test.h"
#include "storage/sha256.h"

namespace kova::account {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kMalformed =
    "固件设备信息格式异常，无法安全识别本机；请联系管理员，不会退回共享系统标识。";
constexpr std::string_view kNoUniqueAdapter =
    "固件UUID为默认值或缺失，且未找到唯一有效的实体有线网卡永久标识；请联系管理员检查设备信息。";
constexpr std::string_view kInterfacesUnreadable =
    "固件UUID为默认值或缺失，兼容设备标识读取失败；请联系管理员，不会绕过系统权限。";

std::string sha(std::string_view text) { return text::ascii_lower(storage::sha256_upper_hex(text)); }

// An interface table handed out as the test sets it.
class FakeInterfaces final : public platform::NetworkInterfaces {
 public:
  platform::InterfaceTableAnswer answer{0, std::vector<platform::InterfaceRow>{}};
  int calls = 0;
  platform::InterfaceTableAnswer interface_table() override {
    ++calls;
    return answer;
  }
};

platform::InterfaceRow ethernet(std::array<std::uint8_t, 6> address) {
  platform::InterfaceRow row;
  std::copy(address.begin(), address.end(), row.permanent_physical_address.begin());
  return row;
}

constexpr std::array<std::uint8_t, 6> kAddress{0x04, 0x7C, 0x16, 0x3A, 0x91, 0xE2};
const std::string kAdapterId =
    sha(std::string("brumel:desktop-device:v2:permanent-ethernet:v1:") + std::string(kAddress.begin(), kAddress.end()));

// A structure: type, formatted area of `length` (UUID at 8 for type 1), strings.
Bytes structure(std::uint8_t type, std::uint8_t length, const Bytes& uuid = {}, bool with_string = false) {
  Bytes s(length, 0);
  s[0] = type;
  s[1] = length;
  std::copy(uuid.begin(), uuid.end(), s.begin() + 8);
  if (with_string) {
    for (char c : std::string("Board")) s.push_back(static_cast<std::uint8_t>(c));
    s.push_back(0);
    s.push_back(0);
  } else {
    s.insert(s.end(), {0, 0});
  }
  return s;
}

Bytes raw(std::uint8_t major, std::uint8_t minor, const std::vector<Bytes>& structures) {
  Bytes table;
  for (const Bytes& s : structures) table.insert(table.end(), s.begin(), s.end());
  Bytes out{0, major, minor, 0};
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(table.size() >> (8 * i)));
  out.insert(out.end(), table.begin(), table.end());
  return out;
}

const Bytes kUuid{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
const Bytes kEnd = structure(127, 4);

std::string device_id(const Bytes& data, FakeInterfaces& interfaces) {
  auto id = read_smbios_device_id(data, interfaces);
  return id ? *id : id.error().message;
}

TEST(DeviceIdentity, FirmwareUuidsAreReadByTheTablesVersion) {
  FakeInterfaces adapters;
  adapters.answer.rows->push_back(ethernet(kAddress));
  const std::string v3 = sha("brumel:desktop-device:v2:smbios:33221100-5544-7766-8899-aabbccddeeff");
  const std::string v24 = sha("brumel:desktop-device:v2:smbios:00112233-4455-6677-8899-aabbccddeeff");
  const Bytes all_ff(16, 0xFF);
  const Bytes sample{0x03, 0x00, 0x02, 0x00, 0x04, 0x00, 0x05, 0x00, 0x00, 0x06, 0x00, 0x07, 0x00, 0x08, 0x00, 0x09};
  const Bytes counting{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const struct {
    const char* what;
    Bytes data;
    std::string expected;
  } cases[] = {
      {"3.0", raw(3, 0, {structure(0, 0x1A, {}, true), structure(1, 27, kUuid, true), kEnd}), v3},
      {"2.6", raw(2, 6, {structure(1, 25, kUuid), kEnd}), v3},
      {"2.4", raw(2, 4, {structure(1, 25, kUuid), kEnd}), v24},
      {"no end-of-table, uuid taken", raw(3, 0, {structure(1, 27, kUuid)}), v3},
      {"structures after the end are not read", raw(3, 0, {structure(1, 27, kUuid), kEnd, {1, 2}}), v3},
      {"FF uuid with end-of-table", raw(3, 0, {structure(1, 27, all_ff), kEnd}), kAdapterId},
      {"zero uuid with end-of-table", raw(3, 0, {structure(1, 27, Bytes(16, 0)), kEnd}), kAdapterId},
      {"sample uuid", raw(3, 0, {structure(1, 27, sample), kEnd}), kAdapterId},
      {"counting uuid", raw(3, 0, {structure(1, 27, counting), kEnd}), kAdapterId},
      {"no type 1", raw(3, 0, {structure(0, 0x1A), kEnd}), kAdapterId},
      {"FF uuid without end-of-table", raw(3, 0, {structure(1, 27, all_ff)}), std::string(kMalformed)},
      {"two type-1", raw(3, 0, {structure(1, 27, kUuid), structure(1, 27, kUuid), kEnd}), std::string(kMalformed)},
      {"two type-1, first placeholder", raw(3, 0, {structure(1, 27, all_ff), structure(1, 27, kUuid), kEnd}),
       std::string(kMalformed)},
      {"short type 1", raw(3, 0, {structure(1, 23), kEnd}), std::string(kMalformed)},
      {"version 2.0", raw(2, 0, {structure(1, 27, kUuid), kEnd}), std::string(kMalformed)},
      {"version 2.1", raw(2, 1, {structure(1, 27, kUuid), kEnd}), v24},
      {"header only", Bytes{0, 3, 0, 0, 0, 0, 0, 0}, std::string(kMalformed)},
      {"short header", Bytes{0, 3, 0}, std::string(kMalformed)},
      {"formatted length below 4", raw(3, 0, {Bytes{1, 3, 0, 0, 0, 0}}), std::string(kMalformed)},
      {"no double zero", raw(3, 0, {Bytes{0, 4, 0, 0, 'a', 0, 'b'}}), std::string(kMalformed)},
      {"fewer than 4 left", raw(3, 0, {structure(1, 27, kUuid), Bytes{5, 4}}), std::string(kMalformed)},
  };
  for (const auto& c : cases) EXPECT_EQ(device_id(c.data, adapters), c.expected) << c.what;

  Bytes overlong = raw(3, 0, {structure(1, 27, kUuid), kEnd});
  overlong[4] = static_cast<std::uint8_t>(overlong[4] + 1);
  EXPECT_EQ(device_id(overlong, adapters), kMalformed);
}

TEST(DeviceIdentity, TheAdapterFallbackNeedsExactlyOnePhysicalWiredAddress) {
  const Bytes fallback = raw(3, 0, {structure(1, 27, Bytes(16, 0xFF)), kEnd});
  const auto with = [](auto change) {
    platform::InterfaceRow row = ethernet(kAddress);
    change(row);
    return row;
  };
  using Rows = std::vector<platform::InterfaceRow>;
  const platform::InterfaceRow wifi = with([](auto& r) { r.type = platform::kIfTypeWireless; });
  const platform::InterfaceRow filter = with([](auto& r) { r.filter_interface = true; });
  const platform::InterfaceRow virtual_row = with([](auto& r) { r.hardware_interface = false; });
  const platform::InterfaceRow no_connector = with([](auto& r) { r.connector_present = false; });
  const platform::InterfaceRow long_address = with([](auto& r) { r.physical_address_length = 8; });
  const platform::InterfaceRow group = ethernet({0x05, 0x7C, 0x16, 0x3A, 0x91, 0xE2});
  const platform::InterfaceRow local = ethernet({0x06, 0x7C, 0x16, 0x3A, 0x91, 0xE2});
  const platform::InterfaceRow same_bytes = ethernet({0x04, 0x04, 0x04, 0x04, 0x04, 0x04});
  const platform::InterfaceRow sequence = ethernet({0, 1, 2, 3, 4, 5});
  const platform::InterfaceRow other = ethernet({0x04, 0x7C, 0x16, 0x3A, 0x91, 0xE3});
  const std::string none(kNoUniqueAdapter);
  const struct {
    const char* what;
    Rows rows;
    std::string expected;
  } cases[] = {
      {"one adapter", {ethernet(kAddress)}, kAdapterId},
      {"one adapter in several rows", {ethernet(kAddress), wifi, ethernet(kAddress), filter}, kAdapterId},
      {"two adapters", {ethernet(kAddress), other}, none},
      {"no rows", {}, none},
      {"wireless, virtual, filter and other rows only",
       {wifi, filter, virtual_row, no_connector, long_address, group, local, same_bytes, sequence}, none},
      {"one adapter among them", {wifi, filter, virtual_row, ethernet(kAddress), group, local}, kAdapterId},
  };
  for (const auto& c : cases) {
    FakeInterfaces interfaces;
    interfaces.answer.rows = c.rows;
    EXPECT_EQ(device_id(fallback, interfaces), c.expected) << c.what;
  }
  FakeInterfaces too_many;
  too_many.answer.rows = Rows(kInterfaceRowLimit + 1, ethernet(kAddress));
  EXPECT_EQ(device_id(fallback, too_many), none);
  FakeInterfaces failing;
  failing.answer = {87, std::nullopt};
  EXPECT_EQ(device_id(fallback, failing), kInterfacesUnreadable);
  FakeInterfaces no_pointer;
  no_pointer.answer = {0, std::nullopt};
  EXPECT_EQ(device_id(fallback, no_pointer), kInterfacesUnreadable);
  // A usable firmware UUID never asks for the table.
  FakeInterfaces untouched;
  static_cast<void>(device_id(raw(3, 0, {structure(1, 27, kUuid), kEnd}), untouched));
  EXPECT_EQ(untouched.calls, 0);
}

class DeviceIdentityOnMachine : public kova::testing::SimTest {
 protected:
  std::string control(const std::string& request) {
    platform::sim::SimControl sim(machine(), &faults());
    return sim.handle(request);
  }
  void set_machine_guid(const platform::RegistryData& data) {
    auto key = platform().registry.open_key(platform::RegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography",
                                            platform::reg::kAllAccess | platform::reg::kWow64_64Key);
    ASSERT_TRUE(key);
    ASSERT_TRUE(platform().registry.set_value(*key, "MachineGuid", data));
    static_cast<void>(platform().registry.close_key(*key));
  }
  std::string identity_or_error() {
    auto identity = build_device_identity(platform());
    return identity ? identity->device_id + "/" + identity->legacy_device_id : identity.error().message;
  }
};

TEST_F(DeviceIdentityOnMachine, TheDefaultPcHasTwoStableIds) {
  auto first = build_device_identity(platform());
  ASSERT_TRUE(first) << first.error().message;
  for (const std::string* id : {&first->device_id, &first->legacy_device_id}) {
    EXPECT_EQ(id->size(), 64u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_EQ(first->legacy_device_id, sha("brumel:desktop-device:v1:3f2c8a1e-7b4d-4e29-9a61-5c0d8e7f1b24"));
  EXPECT_EQ(first->device_id, sha("brumel:desktop-device:v2:smbios:8c1f5e2a-4d3b-4a71-b6e9-2f07c3d8a415"));
  restart();
  EXPECT_EQ(build_device_identity(platform()), first);
}

TEST_F(DeviceIdentityOnMachine, MachineGuidFormsAndFailuresEachGiveTheirText) {
  const std::string lower = sha("brumel:desktop-device:v1:3f2c8a1e-7b4d-4e29-9a61-5c0d8e7f1b24");
  const struct {
    platform::RegistryData data;
    std::string expected;  // the legacy id, or the failure text
  } cases[] = {
      {platform::reg_sz("3F2C8A1E-7B4D-4E29-9A61-5C0D8E7F1B24"), lower},
      {platform::reg_sz(" {3f2c8a1e-7b4d-4e29-9a61-5c0d8e7f1b24}\n"), lower},
      {platform::reg_sz("urn:uuid:3f2c8a1e-7b4d-4e29-9a61-5c0d8e7f1b24"), lower},
      {platform::reg_sz("3f2c8a1e7b4d4e299a615c0d8e7f1b24"), lower},
      {platform::reg_sz("3f2c8a1e-7b4d-4e29-9a61"), "Windows 设备标识格式无效。"},
      {platform::reg_sz("00000000-0000-0000-0000-000000000000"), "Windows 设备标识无效。"},
      {platform::reg_dword(7), "设备标识读取失败，请检查系统配置。"},
      {platform::RegistryData{platform::reg::kSz, {0x00, 0xD8, 0x41, 0x00, 0x00, 0x00}},
       "设备标识读取失败，请检查系统配置。"},
  };
  for (const auto& c : cases) {
    set_machine_guid(c.data);
    auto identity = build_device_identity(platform());
    EXPECT_EQ(identity ? identity->legacy_device_id : identity.error().message, c.expected);
  }
}

TEST_F(DeviceIdentityOnMachine, EachStepFailsWithItsOwnText) {
  faults().fail_next("GetSystemFirmwareTable", 5);
  EXPECT_EQ(identity_or_error(), "无法只读获取固件设备标识，请联系管理员；不会绕过系统权限。");

  // Without a firmware UUID the one wired adapter of the default PC names the machine.
  ASSERT_EQ(control(R"({"op":"firmware","system_uuid":null})").find("error"), std::string::npos);
  auto by_adapter = build_device_identity(platform());
  ASSERT_TRUE(by_adapter) << by_adapter.error().message;
  EXPECT_EQ(by_adapter->device_id, kAdapterId);
  faults().fail_next("GetIfTable2", 8);
  EXPECT_EQ(identity_or_error(), kInterfacesUnreadable);
  ASSERT_EQ(control(R"({"op":"if_table","rows":[{"type":71,"permanent_address":"04-7C-16-3A-91-E2"}]})")
                .find("error"),
            std::string::npos);
  EXPECT_EQ(identity_or_error(), kNoUniqueAdapter);

  ASSERT_TRUE(platform().registry.delete_key(platform::RegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography"));
  EXPECT_EQ(identity_or_error(), "无法读取设备标识，请检查系统权限；不会绕过权限限制。");
}

TEST_F(DeviceIdentityOnMachine, TheFirmwareOpSetsTheUuidAndTheVersion) {
  ASSERT_EQ(control(R"({"op":"firmware","system_uuid":"00112233-4455-6677-8899-AABBCCDDEEFF","smbios_version":[2,4]})")
                .find("error"),
            std::string::npos);
  auto identity = build_device_identity(platform());
  ASSERT_TRUE(identity) << identity.error().message;
  EXPECT_EQ(identity->device_id, sha("brumel:desktop-device:v2:smbios:00112233-4455-6677-8899-aabbccddeeff"));
  ASSERT_EQ(control(R"({"op":"firmware","smbios_version":[3,0]})").find("error"), std::string::npos);
  EXPECT_EQ(build_device_identity(platform())->device_id,
            sha("brumel:desktop-device:v2:smbios:00112233-4455-6677-8899-aabbccddeeff"));
}

}  // namespace
}  // namespace kova::account
