#include "account/device_identity.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/text.h"
#include "storage/sha256.h"
#include "storage/uuid.h"
#include "tuning/smbios/smbios_table.h"

namespace kova::account {
namespace {

constexpr std::string_view kFirmwarePrefix = "brumel:desktop-device:v2:smbios:";
constexpr std::string_view kAdapterPrefix = "brumel:desktop-device:v2:permanent-ethernet:v1:";
constexpr std::string_view kLegacyPrefix = "brumel:desktop-device:v1:";

constexpr std::string_view kKeyUnreadable = "无法读取设备标识，请检查系统权限；不会绕过权限限制。";
constexpr std::string_view kGuidUnreadable = "设备标识读取失败，请检查系统配置。";
constexpr std::string_view kFirmwareUnreadable = "无法只读获取固件设备标识，请联系管理员；不会绕过系统权限。";
constexpr std::string_view kFirmwareMalformed =
    "固件设备信息格式异常，无法安全识别本机；请联系管理员，不会退回共享系统标识。";
constexpr std::string_view kInterfacesUnreadable =
    "固件UUID为默认值或缺失，兼容设备标识读取失败；请联系管理员，不会绕过系统权限。";
constexpr std::string_view kNoUniqueAdapter =
    "固件UUID为默认值或缺失，且未找到唯一有效的实体有线网卡永久标识；请联系管理员检查设备信息。";
constexpr std::string_view kGuidMalformed = "Windows 设备标识格式无效。";
constexpr std::string_view kGuidZero = "Windows 设备标识无效。";

constexpr const char* kCryptographyKey = "SOFTWARE\\Microsoft\\Cryptography";

std::string digest(std::string_view text) { return text::ascii_lower(storage::sha256_upper_hex(text)); }

std::unexpected<Error> failure(std::string_view text) { return fail(std::string(text)); }

// Placeholder UUIDs that many machines share.
bool is_placeholder(const storage::UuidBytes& uuid) {
  static constexpr storage::UuidBytes kSampleOrder{0x03, 0x00, 0x02, 0x00, 0x04, 0x00, 0x05, 0x00,
                                                   0x00, 0x06, 0x00, 0x07, 0x00, 0x08, 0x00, 0x09};
  if (std::all_of(uuid.begin(), uuid.end(), [&](std::uint8_t b) { return b == uuid[0]; })) return true;
  if (uuid == kSampleOrder) return true;
  for (std::size_t i = 0; i < uuid.size(); ++i)
    if (uuid[i] != i) return false;
  return true;
}

// The registry's string as text: UTF-16 up to its first NUL, valid Unicode only.
std::optional<std::string> registry_text(const platform::RegistryData& data) {
  if (data.type != platform::reg::kSz && data.type != platform::reg::kExpandSz) return std::nullopt;
  std::u16string units = platform::registry_utf16_units(data.bytes);
  if (const auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    if (u >= 0xD800 && u <= 0xDFFF) return std::nullopt;
  }
  return text::utf16_to_utf8(units);
}

Result<std::string> read_machine_guid(platform::Registry& registry) {
  auto key = registry.open_key(platform::RegistryRoot::LocalMachine, kCryptographyKey,
                               platform::reg::kRead | platform::reg::kWow64_64Key);
  if (!key) return failure(kKeyUnreadable);
  std::optional<std::string> text;
  if (auto info = registry.query_value_info(*key, "MachineGuid"))
    if (auto data = registry.query_value(*key, "MachineGuid", info->size)) text = registry_text(*data);
  static_cast<void>(registry.close_key(*key));
  if (!text) return failure(kGuidUnreadable);
  return *text;
}

}  // namespace

Result<std::string> read_permanent_ethernet_id(platform::NetworkInterfaces& interfaces) {
  const platform::InterfaceTableAnswer table = interfaces.interface_table();
  if (table.status != 0 || !table.rows) return failure(kInterfacesUnreadable);
  const auto& rows = *table.rows;
  if (rows.empty() || rows.size() > kInterfaceRowLimit) return failure(kNoUniqueAdapter);
  std::optional<std::array<std::uint8_t, 6>> chosen;
  for (const platform::InterfaceRow& row : rows) {
    std::array<std::uint8_t, 6> address{};
    std::copy_n(row.permanent_physical_address.begin(), 6, address.begin());
    static constexpr std::array<std::uint8_t, 6> kSequence{0, 1, 2, 3, 4, 5};
    const bool candidate =
        row.physical_address_length == 6 && row.type == platform::kIfTypeEthernet && row.hardware_interface &&
        row.connector_present && !row.filter_interface && (address[0] & 0x03) == 0 &&
        !std::all_of(address.begin(), address.end(), [&](std::uint8_t b) { return b == address[0]; }) &&
        address != kSequence;
    if (!candidate) continue;
    if (chosen && *chosen != address) return failure(kNoUniqueAdapter);
    chosen = address;
  }
  if (!chosen) return failure(kNoUniqueAdapter);
  std::string text(kAdapterPrefix);
  text.append(reinterpret_cast<const char*>(chosen->data()), chosen->size());
  return digest(text);
}

Result<std::string> read_smbios_device_id(std::span<const std::uint8_t> raw, platform::NetworkInterfaces& interfaces) {
  if (raw.size() < 8 || raw.size() > kSmbiosDataLimit) return failure(kFirmwareMalformed);
  const std::uint8_t major = raw[1], minor = raw[2];
  const std::uint32_t length = raw[4] | (raw[5] << 8) | (raw[6] << 16) | (static_cast<std::uint32_t>(raw[7]) << 24);
  if (!(major > 2 || (major == 2 && minor > 0)) || length == 0 || length > raw.size() - 8)
    return failure(kFirmwareMalformed);
  const bool little_endian_fields = major > 2 || (major == 2 && minor >= 6);
  const std::span<const std::uint8_t> table = raw.subspan(8, length);

  bool type1_seen = false;
  std::optional<storage::UuidBytes> uuid;
  std::size_t at = 0;
  for (;;) {
    if (at >= table.size()) break;  // the end of the table without an end-of-table structure
    if (table.size() - at < 4) return failure(kFirmwareMalformed);
    const std::uint8_t type = table[at], formatted = table[at + 1];
    if (formatted < 4 || table.size() - at < std::size_t{formatted} + 2) return failure(kFirmwareMalformed);
    // The string set ends with a double zero before the table's last byte at the latest.
    std::size_t end = at + formatted;
    while (end + 1 < table.size() && !(table[end] == 0 && table[end + 1] == 0)) ++end;
    if (end + 1 >= table.size()) return failure(kFirmwareMalformed);
    if (type == 1) {
      if (type1_seen || formatted < 24) return failure(kFirmwareMalformed);
      type1_seen = true;
      storage::UuidBytes bytes{};
      std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(at + 8), 16, bytes.begin());
      if (!is_placeholder(bytes)) {
        if (little_endian_fields) {
          std::reverse(bytes.begin(), bytes.begin() + 4);
          std::reverse(bytes.begin() + 4, bytes.begin() + 6);
          std::reverse(bytes.begin() + 6, bytes.begin() + 8);
        }
        uuid = bytes;
      }
    }
    if (type == 127) {
      if (!uuid) return read_permanent_ethernet_id(interfaces);
      break;
    }
    at = end + 2;
  }
  if (!uuid) return failure(kFirmwareMalformed);
  return digest(std::string(kFirmwarePrefix) + storage::uuid_text(*uuid));
}

Result<DeviceIdentity> build_device_identity(platform::Platform& platform) {
  auto guid_text = read_machine_guid(platform.registry);
  if (!guid_text) return std::unexpected(guid_text.error());
  auto raw = tuning::read_smbios_table(platform.firmware);
  if (!raw) return failure(kFirmwareUnreadable);
  auto device_id = read_smbios_device_id(*raw, platform.network_interfaces);
  if (!device_id) return std::unexpected(device_id.error());
  const auto guid = storage::parse_uuid(text::trim_unicode_space(*guid_text));
  if (!guid) return failure(kGuidMalformed);
  if (std::all_of(guid->begin(), guid->end(), [](std::uint8_t b) { return b == 0; })) return failure(kGuidZero);
  return DeviceIdentity{std::move(*device_id), digest(std::string(kLegacyPrefix) + storage::uuid_text(*guid))};
}

}  // namespace kova::account
