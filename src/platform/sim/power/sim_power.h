#pragma once
// The simulated power functions: one store in the machine state (see
// sim_power_state.h), read and changed by these functions and by the simulated
// powercfg program, so what one writes the other sees at once.
//
// As on Windows: texts are UTF-16LE with a terminating NUL; an item with no name or
// description stored answers ERROR_FILE_NOT_FOUND (an option always answers its
// texts, empty or not); a copy carries every value, the name and the description of
// its source; the active scheme cannot be deleted (ERROR_ACCESS_DENIED); a template
// scheme can be copied but is neither listed nor made active.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/children.h"
#include "platform/power.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

class SimPowerSchemes final : public PowerSchemes {
 public:
  explicit SimPowerSchemes(SimMachine& machine);
  ~SimPowerSchemes() override;

  std::uint32_t enumerate(const Guid* scheme, const Guid* subgroup, PowerAccess access,
                          std::uint32_t index, std::uint8_t* buffer,
                          std::uint32_t* buffer_size) override;
  std::uint32_t get_active_scheme(Guid** active) override;
  std::uint32_t set_active_scheme(const Guid* scheme) override;
  std::uint32_t duplicate_scheme(const Guid* source, Guid** destination) override;
  std::uint32_t delete_scheme(const Guid* scheme) override;
  void* local_free(void* allocation) override;
  std::uint32_t read_friendly_name(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                   std::uint8_t* buffer, std::uint32_t* buffer_size) override;
  std::uint32_t write_friendly_name(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                    const std::uint8_t* buffer, std::uint32_t buffer_size) override;
  std::uint32_t read_description(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                 std::uint8_t* buffer, std::uint32_t* buffer_size) override;
  std::uint32_t read_value_units_specifier(const Guid* subgroup, const Guid* setting,
                                           std::uint8_t* buffer,
                                           std::uint32_t* buffer_size) override;
  std::uint32_t read_possible_friendly_name(const Guid* subgroup, const Guid* setting,
                                            std::uint32_t index, std::uint8_t* buffer,
                                            std::uint32_t* buffer_size) override;
  std::uint32_t read_possible_description(const Guid* subgroup, const Guid* setting,
                                          std::uint32_t index, std::uint8_t* buffer,
                                          std::uint32_t* buffer_size) override;
  std::uint32_t read_possible_value(const Guid* subgroup, const Guid* setting, std::uint32_t* type,
                                    std::uint32_t index, std::uint8_t* buffer,
                                    std::uint32_t* buffer_size) override;
  std::uint32_t read_value_min(const Guid* subgroup, const Guid* setting,
                               std::uint32_t* value) override;
  std::uint32_t read_value_max(const Guid* subgroup, const Guid* setting,
                               std::uint32_t* value) override;
  std::uint32_t read_value_increment(const Guid* subgroup, const Guid* setting,
                                     std::uint32_t* value) override;
  std::uint32_t read_ac_value_index(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                    std::uint32_t* value) override;
  std::uint32_t read_dc_value_index(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                    std::uint32_t* value) override;
  std::uint32_t write_ac_value_index(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                     std::uint32_t value) override;
  std::uint32_t write_dc_value_index(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                     std::uint32_t value) override;
  std::uint32_t read_setting_attributes(const Guid* subgroup, const Guid* setting) override;
  std::uint32_t write_setting_attributes(const Guid* subgroup, const Guid* setting,
                                         std::uint32_t attributes) override;
  bool get_pwr_capabilities(PowerCapabilities* capabilities) override;

  // powercfg.exe: "/query" (or "/qh" with the hidden settings) [scheme [subgroup
  // [setting]]], "/setacvalueindex" and "/setdcvalueindex" (scheme subgroup setting
  // index), "/setactive scheme", "/getactivescheme". Schemes, subgroups and settings
  // are named by GUID or alias ("SCHEME_CURRENT" is the active scheme). Output in
  // powercfg's layout, CRLF lines.
  ChildOutcome run_powercfg(const ChildRequest& request);

  // Test API: outside changes, as another program or the user would make them.
  struct Indices {
    std::uint32_t ac = 0;
    std::uint32_t dc = 0;
  };
  std::optional<Indices> value(const std::string& scheme, const std::string& subgroup,
                               const std::string& setting);
  void outside_set_value(const std::string& scheme, const std::string& subgroup,
                         const std::string& setting, Indices indices);
  void outside_set_active(const std::string& scheme);
  void outside_rename(const std::string& scheme, const std::string& name);
  std::uint32_t activations();
  // Adds `count` listed schemes that hold no values (a machine cluttered by tools).
  void add_bare_schemes(std::size_t count);

  // Test API: faults beyond a failing code (FaultPlan arms those by function name).
  // The call of `function` after `skip` others succeeds but reports `size` bytes.
  void report_size_next(const std::string& function, std::uint32_t size, int skip = 0);
  // Every call of `function` answers ERROR_MORE_DATA, asking for more than it got.
  void answer_more_data_always(const std::string& function);
  // Writes of `setting` (GUID text) keep the value but clamped into [lowest, highest].
  void clamp_writes(const std::string& setting, std::uint32_t lowest, std::uint32_t highest);
  // The next duplicate ignores a preset destination and hands back an identity of its
  // own, allocated, as a faulty implementation of the call would.
  void ignore_preset_destination_next();
  // `change` runs just before the call of `function` after `skip` others.
  void before_call(const std::string& function, int skip, std::function<void()> change);
  // GUIDs handed out by get_active_scheme or duplicate_scheme and not released.
  std::size_t unreleased_allocations();
  // How often a power function was called (by Windows name), and all of them.
  std::uint64_t calls(const std::string& function);
  std::uint64_t all_calls();

 private:
  struct SizeReport {
    std::uint32_t size;
    int skip;
  };
  struct OutsideChange {
    int skip;
    std::function<void()> change;
  };
  struct Clamp {
    std::uint32_t lowest;
    std::uint32_t highest;
  };

  // Runs what is armed for the call; the code of an armed failure.
  std::optional<std::uint32_t> enter(const char* function);
  // Copies `bytes` out as the buffer functions do.
  std::uint32_t answer_bytes(const char* function, const std::vector<std::uint8_t>& bytes,
                             std::uint8_t* buffer, std::uint32_t* buffer_size);
  std::uint32_t answer_text(const char* function, const std::optional<std::string>& text,
                            std::uint8_t* buffer, std::uint32_t* buffer_size);
  // The name or the description of a scheme, subgroup or setting, or of an option.
  std::uint32_t read_item_text(const char* function, bool description, const Guid* scheme,
                               const Guid* subgroup, const Guid* setting, std::uint8_t* buffer,
                               std::uint32_t* buffer_size);
  std::uint32_t read_option_text(const char* function, bool description, const Guid* subgroup,
                                 const Guid* setting, std::uint32_t index, std::uint8_t* buffer,
                                 std::uint32_t* buffer_size);
  std::uint32_t read_index(const char* function, bool ac, const Guid* scheme, const Guid* subgroup,
                           const Guid* setting, std::uint32_t* value);
  std::uint32_t write_index(const char* function, bool ac, const Guid* scheme,
                            const Guid* subgroup, const Guid* setting, std::uint32_t value);
  std::uint32_t read_range(const char* function, const Guid* subgroup, const Guid* setting,
                           std::uint32_t* value, std::uint32_t SimPowerSetting::*field);
  Guid* allocate(const Guid& guid);
  Guid new_scheme_guid(const SimPowerState& power);

  SimMachine& machine_;
  std::mutex mutex_;
  std::map<std::string, std::vector<SizeReport>> size_reports_;
  std::set<std::string> more_data_always_;
  std::map<std::string, Clamp> clamps_;
  std::map<std::string, std::vector<OutsideChange>> outside_changes_;
  std::set<Guid*> allocations_;
  std::map<std::string, std::uint64_t> calls_;
  bool ignore_preset_destination_ = false;
  std::mt19937_64 random_;
};

}  // namespace kova::platform::sim
