#pragma once
// One PCI device as the interrupt settings see it: its identity and driver, its
// health, its MSISupported override, its interrupt-affinity policy and how safe a
// change of its interrupt mode would be.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace kova::msi {

// The device's MSISupported override. `unknown` is a value that is there but is not a
// 4-byte number, so what the driver will do with it cannot be said.
enum class MsiOverrideState { driver_default, enabled, disabled, unknown };
// The interrupt mode really in force; the inventory does not read it.
enum class MsiInterruptMode { message_signaled, line_based, unknown };
enum class MsiDeviceGroup { already_active, suggested, caution, protected_, unavailable };

struct MsiInterruptPolicy {
  std::optional<std::uint32_t> device_policy;
  std::optional<std::uint32_t> group_policy;
  std::optional<std::uint32_t> group;
  std::optional<std::string> assignment_set_override;
  std::string summary;

  static auto json_record() {
    using namespace json;
    return record<MsiInterruptPolicy>(
        "MsiInterruptPolicy", optional_field("device_policy", &MsiInterruptPolicy::device_policy),
        optional_field("group_policy", &MsiInterruptPolicy::group_policy),
        optional_field("group", &MsiInterruptPolicy::group),
        optional_field("assignment_set_override", &MsiInterruptPolicy::assignment_set_override),
        field("summary", &MsiInterruptPolicy::summary));
  }
};

struct MsiDevice {
  std::string instance_id;
  std::string name;
  std::string class_guid;
  std::string service;
  std::string driver_key;
  std::string driver_provider;
  std::string driver_version;
  std::string driver_date;
  std::vector<std::string> hardware_ids;
  bool started = false;
  std::uint32_t problem_code = 0;
  bool capability_present = false;
  MsiOverrideState override_state = MsiOverrideState::driver_default;
  MsiInterruptMode actual_mode = MsiInterruptMode::unknown;
  MsiInterruptPolicy interrupt_policy;
  MsiDeviceGroup group = MsiDeviceGroup::protected_;
  bool writable = false;
  std::string reason;
  // The MSI state a journal entry still waiting for a reboot asks for.
  std::optional<bool> pending_target;

  static auto json_record() {
    using namespace json;
    return record<MsiDevice>(
        "MsiDevice", field("instance_id", &MsiDevice::instance_id), field("name", &MsiDevice::name),
        field("class_guid", &MsiDevice::class_guid), field("service", &MsiDevice::service),
        field("driver_key", &MsiDevice::driver_key),
        field("driver_provider", &MsiDevice::driver_provider),
        field("driver_version", &MsiDevice::driver_version),
        field("driver_date", &MsiDevice::driver_date),
        field("hardware_ids", &MsiDevice::hardware_ids), field("started", &MsiDevice::started),
        field("problem_code", &MsiDevice::problem_code),
        field("capability_present", &MsiDevice::capability_present),
        field("override_state", &MsiDevice::override_state),
        field("actual_mode", &MsiDevice::actual_mode),
        field("interrupt_policy", &MsiDevice::interrupt_policy), field("group", &MsiDevice::group),
        field("writable", &MsiDevice::writable), field("reason", &MsiDevice::reason),
        optional_field("pending_target", &MsiDevice::pending_target));
  }
};

}  // namespace kova::msi

namespace kova::json {

template <>
struct Enum<msi::MsiOverrideState> {
  static constexpr std::pair<std::string_view, msi::MsiOverrideState> variants[] = {
      {"driver_default", msi::MsiOverrideState::driver_default},
      {"enabled", msi::MsiOverrideState::enabled},
      {"disabled", msi::MsiOverrideState::disabled},
      {"unknown", msi::MsiOverrideState::unknown}};
};

template <>
struct Enum<msi::MsiInterruptMode> {
  static constexpr std::pair<std::string_view, msi::MsiInterruptMode> variants[] = {
      {"message_signaled", msi::MsiInterruptMode::message_signaled},
      {"line_based", msi::MsiInterruptMode::line_based},
      {"unknown", msi::MsiInterruptMode::unknown}};
};

template <>
struct Enum<msi::MsiDeviceGroup> {
  static constexpr std::pair<std::string_view, msi::MsiDeviceGroup> variants[] = {
      {"already_active", msi::MsiDeviceGroup::already_active},
      {"suggested", msi::MsiDeviceGroup::suggested},
      {"caution", msi::MsiDeviceGroup::caution},
      {"protected", msi::MsiDeviceGroup::protected_},
      {"unavailable", msi::MsiDeviceGroup::unavailable}};
};

}  // namespace kova::json
