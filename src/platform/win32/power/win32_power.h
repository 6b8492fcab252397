#pragma once
#include "platform/power.h"

namespace kova::platform::win32 {

// Power schemes through powrprof, its calls looked up when first needed: systems
// that have only part of powrprof (Wine) still load the executable, and a call they
// lack answers ERROR_PROC_NOT_FOUND.
class Win32PowerSchemes final : public PowerSchemes {
 public:
  std::uint32_t enumerate(const Guid* scheme, const Guid* subgroup, PowerAccess access, std::uint32_t index,
                          std::uint8_t* buffer, std::uint32_t* buffer_size) override;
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
  std::uint32_t read_value_units_specifier(const Guid* subgroup, const Guid* setting, std::uint8_t* buffer,
                                           std::uint32_t* buffer_size) override;
  std::uint32_t read_possible_friendly_name(const Guid* subgroup, const Guid* setting, std::uint32_t index,
                                            std::uint8_t* buffer, std::uint32_t* buffer_size) override;
  std::uint32_t read_possible_description(const Guid* subgroup, const Guid* setting, std::uint32_t index,
                                          std::uint8_t* buffer, std::uint32_t* buffer_size) override;
  std::uint32_t read_possible_value(const Guid* subgroup, const Guid* setting, std::uint32_t* type,
                                    std::uint32_t index, std::uint8_t* buffer, std::uint32_t* buffer_size) override;
  std::uint32_t read_value_min(const Guid* subgroup, const Guid* setting, std::uint32_t* value) override;
  std::uint32_t read_value_max(const Guid* subgroup, const Guid* setting, std::uint32_t* value) override;
  std::uint32_t read_value_increment(const Guid* subgroup, const Guid* setting, std::uint32_t* value) override;
  std::uint32_t read_ac_value_index(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                    std::uint32_t* value) override;
  std::uint32_t read_dc_value_index(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                    std::uint32_t* value) override;
  std::uint32_t write_ac_value_index(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                     std::uint32_t value) override;
  std::uint32_t write_dc_value_index(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                     std::uint32_t value) override;
  std::uint32_t read_setting_attributes(const Guid* subgroup, const Guid* setting) override;
  std::uint32_t write_setting_attributes(const Guid* subgroup, const Guid* setting, std::uint32_t attributes) override;
  bool get_pwr_capabilities(PowerCapabilities* capabilities) override;
};

}  // namespace kova::platform::win32
