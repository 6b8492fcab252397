#pragma once
// The simulated machine's registry: keys and typed values kept in the machine state
// (so they survive a restart), handles with the access they were opened for, and
// per-key denials. Names compare without regard to ASCII case, as Windows compares.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/registry.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

class SimRegistry final : public Registry {
 public:
  explicit SimRegistry(SimMachine& machine) : machine_(machine) {}

  SysResult<RegistryKey> open_key(RegistryRoot root, const std::string& path, std::uint32_t access) override;
  SysResult<RegistryKey> create_key(RegistryRoot root, const std::string& path, std::uint32_t access) override;
  SysResult<RegistryValueInfo> query_value_info(RegistryKey key, const std::string& name) override;
  SysResult<RegistryData> query_value(RegistryKey key, const std::string& name, std::uint32_t capacity) override;
  SysResult<void> set_value(RegistryKey key, const std::string& name, const RegistryData& data) override;
  SysResult<void> delete_value(RegistryKey key, const std::string& name) override;
  SysResult<void> delete_key(RegistryRoot root, const std::string& path) override;
  SysResult<std::string> enum_key(RegistryKey key, std::uint32_t index) override;
  SysResult<std::string> enum_value(RegistryKey key, std::uint32_t index) override;
  SysResult<void> close_key(RegistryKey key) override;

  // Test API: another program (or the user) changes the registry; what a value holds.
  void outside_set_value(RegistryRoot root, const std::string& path, const std::string& name,
                         const RegistryData& data);
  void outside_delete_value(RegistryRoot root, const std::string& path, const std::string& name);
  // The key and every key below it; handles open on them then answer "key deleted".
  void outside_delete_key(RegistryRoot root, const std::string& path);
  std::optional<RegistryData> value(RegistryRoot root, const std::string& path, const std::string& name);
  bool key_exists(RegistryRoot root, const std::string& path);
  // The key's security refuses `rights` from now on (0 lifts the denial); the key is
  // created when missing.
  void deny_access(RegistryRoot root, const std::string& path, std::uint32_t rights);
  std::size_t open_key_count();

 private:
  struct OpenKey {
    std::string root;
    std::string path;
    std::uint32_t access = 0;
  };
  std::optional<OpenKey> handle(RegistryKey key);
  SysResult<RegistryKey> issue(OpenKey key);

  SimMachine& machine_;
  std::mutex mutex_;
  std::map<std::uintptr_t, OpenKey> handles_;
  std::uintptr_t next_handle_ = 0x2000;
};

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
std::string registry_root_name(RegistryRoot root);

}  // namespace kova::platform::sim
