#pragma once
// Single registry values as the tweaks touch them: each call opens the key for just
// its own access and closes it before returning. Reads never fail (every failure is
// "no value"), but one refused for another reason than a missing key or value is told
// to the RegistryReadWatch of the thread; writes report in English with the key path
// and value name.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/registry.h"
#include "tweaks/tweak.h"

namespace kova::tweaks {

using platform::RegistryRoot;

// While it lives, the first registry read of this thread that was refused (access
// denied, a sharing violation) rather than found empty: a probe's "no value" is then
// no reading of the setting at all. Watches nest; the innermost hears.
class RegistryReadWatch {
 public:
  RegistryReadWatch();
  ~RegistryReadWatch();
  RegistryReadWatch(const RegistryReadWatch&) = delete;
  RegistryReadWatch& operator=(const RegistryReadWatch&) = delete;
  const std::optional<std::string>& refused() const { return refused_; }
  static void tell(std::string failure);

 private:
  RegistryReadWatch* outer_;
  std::optional<std::string> refused_;
};

inline constexpr const char* kStateUnknown = "状态未知";
// The tweak's probe, failed when one of its reads was refused rather than found
// empty: the state is then unknown, and nothing may be decided or written on it.
Result<TweakProbe> probe_fully(Tweak& tweak);

// A REG_DWORD value's number (data of at most 4 bytes, little-endian). A value of
// another type is no number: a text "1" is not 49; nullopt, as for a missing value.
std::optional<std::uint32_t> read_registry_dword(platform::Registry& registry, RegistryRoot hive,
                                                 const std::string& path, const std::string& name);
Result<void> write_registry_dword(platform::Registry& registry, RegistryRoot hive,
                                  const std::string& path, const std::string& name,
                                  std::uint32_t value);
// A missing key or value is success; an open refused for another reason is not.
Result<void> delete_registry_value(platform::Registry& registry, RegistryRoot hive,
                                   const std::string& path, const std::string& name);
// The keys of `paths` that are not there now. A key that cannot be opened for another
// reason counts as there: a key we cannot see is never taken for one we created.
std::vector<std::string> absent_registry_keys(platform::Registry& registry, RegistryRoot hive,
                                              const std::vector<std::string>& paths);
// Deletes the key only when it holds no value and no subkey; a missing key or one
// that is not empty is success and stays as it is.
Result<void> delete_registry_key_if_empty(platform::Registry& registry, RegistryRoot hive,
                                          const std::string& path);
// The data as UTF-16LE up to the first NUL unit, whatever its type.
std::optional<std::string> read_registry_text(platform::Registry& registry, RegistryRoot hive,
                                              const std::string& path, const std::string& name);
Result<void> write_registry_string(platform::Registry& registry, RegistryRoot hive,
                                   const std::string& path, const std::string& name,
                                   const std::string& text);

// A number read by the value's real type: REG_SZ / REG_EXPAND_SZ as decimal text,
// REG_DWORD (and anything else of at most 4 bytes) as its bytes. `type` is the
// registered type when it is REG_SZ or REG_DWORD, the two forms a number is written
// back in.
struct RegistryNumber {
  std::uint32_t value = 0;
  std::optional<std::uint32_t> type;
};
std::optional<RegistryNumber> read_registry_number(platform::Registry& registry, RegistryRoot hive,
                                                   const std::string& path,
                                                   const std::string& name);
// Writes `value` as REG_SZ decimal text when `type` is REG_SZ, else as REG_DWORD.
Result<void> write_registry_number(platform::Registry& registry, RegistryRoot hive,
                                   const std::string& path, const std::string& name,
                                   std::uint32_t value, std::uint32_t type);

}  // namespace kova::tweaks
