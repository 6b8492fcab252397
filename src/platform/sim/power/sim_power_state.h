#pragma once
// The simulated machine's power store, as the machine state keeps it: one global
// setting table (subgroups in Windows order, each with its settings' names, domains
// and attribute words) and the schemes, each with its own AC and DC values. The
// power functions and the powercfg program both work on it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kova::platform::sim {

// The group of the settings outside any subgroup (NO_SUBGROUP_GUID).
inline constexpr const char* kNoSubgroupGuid = "fea3413e-7e05-4911-9a71-700331f1c294";

// One option of a discrete setting. Indexes may leave gaps. Without data of its own
// an option's value is its index as a REG_DWORD.
struct SimPowerOption {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  std::uint32_t value_type = 4;  // REG_DWORD
  std::vector<std::uint8_t> data;

  bool operator==(const SimPowerOption&) const = default;
};

// A discrete setting lists its options; a range setting has none and a minimum,
// maximum, increment and units text instead.
struct SimPowerSetting {
  std::string guid;
  std::string name;
  std::string description;
  std::string alias;
  std::vector<SimPowerOption> options;
  std::uint32_t range_min = 0;
  std::uint32_t range_max = 0;
  std::uint32_t range_increment = 1;
  std::string units;
  std::uint32_t attributes = 0;

  bool operator==(const SimPowerSetting&) const = default;
};

struct SimPowerSubgroup {
  std::string guid;
  std::string name;
  std::string description;
  std::string alias;
  std::uint32_t attributes = 0;
  std::vector<SimPowerSetting> settings;

  bool operator==(const SimPowerSubgroup&) const = default;
};

// A scheme's values of one setting; a scheme may hold a value for one power source
// only (the read of the other answers ERROR_FILE_NOT_FOUND).
struct SimPowerValue {
  std::string subgroup;
  std::string setting;
  std::optional<std::uint32_t> ac;
  std::optional<std::uint32_t> dc;

  bool operator==(const SimPowerValue&) const = default;
};

struct SimPowerScheme {
  std::string guid;
  std::string name;
  std::string description;
  std::string alias;
  // A template (the hidden Ultimate Performance scheme) can be copied but is not
  // listed among the schemes.
  bool enumerated = true;
  std::vector<SimPowerValue> values;

  bool operator==(const SimPowerScheme&) const = default;
};

// What GetPwrCapabilities reports of the hardware.
struct SimPowerCapabilities {
  bool power_button = true;
  bool sleep_button = false;
  bool lid = false;
  bool s1 = false;
  bool s2 = false;
  bool s3 = true;
  bool s4 = true;
  bool s5 = true;
  bool hiber_file = true;
  bool batteries = false;
  bool aoac = false;
  bool video_dim = false;

  bool operator==(const SimPowerCapabilities&) const = default;
};

struct SimPowerState {
  std::string active_scheme;
  std::vector<SimPowerSubgroup> subgroups;
  std::vector<SimPowerScheme> schemes;
  // How often a scheme was made active (a change to the active scheme takes effect then).
  std::uint32_t activations = 0;
  SimPowerCapabilities capabilities;

  bool operator==(const SimPowerState&) const = default;
};

}  // namespace kova::platform::sim
