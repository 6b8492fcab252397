#pragma once
// Power management (powrprof) as the system calls it: always without a root power
// key, in the functions' own shape. Every call answers its Win32 result code; a
// buffer is passed with its size in bytes, and a size too small answers
// ERROR_MORE_DATA (234) with the size needed written back. A null subgroup means the
// settings outside any subgroup (as does NO_SUBGROUP_GUID).
#include <cstdint>

#include "platform/guid.h"
#include "platform/sys_error.h"

namespace kova::platform {

// PowerEnumerate's access levels.
enum class PowerAccess : std::uint32_t {
  scheme = 16,
  subgroup = 17,
  individual_setting = 18,
};

// ATTRIBUTE_HIDE / ATTRIBUTE_SHOW_AOAC of PowerRead/WriteSettingAttributes.
inline constexpr std::uint32_t kPowerAttributeHide = 1;
inline constexpr std::uint32_t kPowerAttributeShowAoac = 2;

// SYSTEM_POWER_CAPABILITIES, the members the system reads (each a BOOLEAN byte).
struct PowerCapabilities {
  std::uint8_t power_button_present = 0;
  std::uint8_t sleep_button_present = 0;
  std::uint8_t lid_present = 0;
  std::uint8_t system_s1 = 0;
  std::uint8_t system_s2 = 0;
  std::uint8_t system_s3 = 0;
  std::uint8_t system_s4 = 0;
  std::uint8_t system_s5 = 0;
  std::uint8_t hiber_file_present = 0;
  std::uint8_t system_batteries_present = 0;
  std::uint8_t aoac = 0;
  std::uint8_t video_dim_present = 0;
};

class PowerSchemes {
 public:
  virtual ~PowerSchemes() = default;

  // PowerEnumerate: the index-th scheme (scheme and subgroup unused), subgroup of
  // `scheme` or setting of `subgroup`; ERROR_NO_MORE_ITEMS (259) past the end.
  virtual std::uint32_t enumerate(const Guid* scheme, const Guid* subgroup, PowerAccess access,
                                  std::uint32_t index, std::uint8_t* buffer,
                                  std::uint32_t* buffer_size) = 0;
  // PowerGetActiveScheme: `*active` receives an allocation the caller releases with
  // local_free.
  virtual std::uint32_t get_active_scheme(Guid** active) = 0;
  virtual std::uint32_t set_active_scheme(const Guid* scheme) = 0;
  // PowerDuplicateScheme: with `*destination` preset, the copy gets exactly that
  // identity (ERROR_ALREADY_EXISTS when taken); with `*destination` null, the system
  // chooses one and hands it back in an allocation released with local_free.
  virtual std::uint32_t duplicate_scheme(const Guid* source, Guid** destination) = 0;
  virtual std::uint32_t delete_scheme(const Guid* scheme) = 0;
  // LocalFree: null when released, the allocation itself when it was not one.
  virtual void* local_free(void* allocation) = 0;

  // Names and descriptions (UTF-16LE with a terminating NUL) of a scheme (subgroup
  // and setting null), a subgroup (setting null) or a setting.
  virtual std::uint32_t read_friendly_name(const Guid* scheme, const Guid* subgroup,
                                           const Guid* setting, std::uint8_t* buffer,
                                           std::uint32_t* buffer_size) = 0;
  virtual std::uint32_t write_friendly_name(const Guid* scheme, const Guid* subgroup,
                                            const Guid* setting, const std::uint8_t* buffer,
                                            std::uint32_t buffer_size) = 0;
  virtual std::uint32_t read_description(const Guid* scheme, const Guid* subgroup,
                                         const Guid* setting, std::uint8_t* buffer,
                                         std::uint32_t* buffer_size) = 0;
  virtual std::uint32_t read_value_units_specifier(const Guid* subgroup, const Guid* setting,
                                                   std::uint8_t* buffer,
                                                   std::uint32_t* buffer_size) = 0;

  // The options of a discrete setting, by option index.
  virtual std::uint32_t read_possible_friendly_name(const Guid* subgroup, const Guid* setting,
                                                    std::uint32_t index, std::uint8_t* buffer,
                                                    std::uint32_t* buffer_size) = 0;
  virtual std::uint32_t read_possible_description(const Guid* subgroup, const Guid* setting,
                                                  std::uint32_t index, std::uint8_t* buffer,
                                                  std::uint32_t* buffer_size) = 0;
  virtual std::uint32_t read_possible_value(const Guid* subgroup, const Guid* setting,
                                            std::uint32_t* type, std::uint32_t index,
                                            std::uint8_t* buffer, std::uint32_t* buffer_size) = 0;

  // The range of a range setting; ERROR_FILE_NOT_FOUND for a discrete one.
  virtual std::uint32_t read_value_min(const Guid* subgroup, const Guid* setting,
                                       std::uint32_t* value) = 0;
  virtual std::uint32_t read_value_max(const Guid* subgroup, const Guid* setting,
                                       std::uint32_t* value) = 0;
  virtual std::uint32_t read_value_increment(const Guid* subgroup, const Guid* setting,
                                             std::uint32_t* value) = 0;

  // A setting's value index in a scheme, for each power source. A write outside the
  // setting's domain answers ERROR_INVALID_PARAMETER (87).
  virtual std::uint32_t read_ac_value_index(const Guid* scheme, const Guid* subgroup,
                                            const Guid* setting, std::uint32_t* value) = 0;
  virtual std::uint32_t read_dc_value_index(const Guid* scheme, const Guid* subgroup,
                                            const Guid* setting, std::uint32_t* value) = 0;
  virtual std::uint32_t write_ac_value_index(const Guid* scheme, const Guid* subgroup,
                                             const Guid* setting, std::uint32_t value) = 0;
  virtual std::uint32_t write_dc_value_index(const Guid* scheme, const Guid* subgroup,
                                             const Guid* setting, std::uint32_t value) = 0;

  // A setting's attribute word (of every scheme alike): the read has no error
  // channel and answers 0 for an unknown setting.
  virtual std::uint32_t read_setting_attributes(const Guid* subgroup, const Guid* setting) = 0;
  virtual std::uint32_t write_setting_attributes(const Guid* subgroup, const Guid* setting,
                                                 std::uint32_t attributes) = 0;

  // GetPwrCapabilities: false when Windows cannot report them.
  virtual bool get_pwr_capabilities(PowerCapabilities* capabilities) = 0;
};

// The active scheme's GUID, its allocation released; a success without a GUID is a
// failure with code 0.
SysResult<Guid> read_active_scheme_guid(PowerSchemes& power);

}  // namespace kova::platform
