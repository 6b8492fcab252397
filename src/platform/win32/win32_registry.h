#pragma once
#include "platform/registry.h"

namespace kova::platform::win32 {

// The registry calls themselves: values are read and written as their exact bytes and
// registered type, never converted.
class Win32Registry final : public Registry {
 public:
  SysResult<RegistryKey> open_key(RegistryRoot root, const std::string& path,
                                  std::uint32_t access) override;
  SysResult<RegistryKey> create_key(RegistryRoot root, const std::string& path,
                                    std::uint32_t access) override;
  SysResult<RegistryValueInfo> query_value_info(RegistryKey key, const std::string& name) override;
  SysResult<RegistryData> query_value(RegistryKey key, const std::string& name,
                                      std::uint32_t capacity) override;
  SysResult<void> set_value(RegistryKey key, const std::string& name,
                            const RegistryData& data) override;
  SysResult<void> delete_value(RegistryKey key, const std::string& name) override;
  SysResult<void> delete_key(RegistryRoot root, const std::string& path) override;
  SysResult<std::string> enum_key(RegistryKey key, std::uint32_t index) override;
  SysResult<std::string> enum_value(RegistryKey key, std::uint32_t index) override;
  SysResult<void> close_key(RegistryKey key) override;
};

}  // namespace kova::platform::win32
