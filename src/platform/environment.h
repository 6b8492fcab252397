#pragma once
// Process environment and the user's folders (GetEnvironmentVariableW, GetTempPath2W).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/sys_error.h"

namespace kova::platform {

// Shell known folders (SHGetKnownFolderPath).
enum class KnownFolder { RoamingAppData, LocalAppData, Startup, ProgramFiles, Documents, Music };

// How SHGetKnownFolderPath failed: its HRESULT and the system's text for it, or a
// path that is no valid UTF-16 (a lone surrogate), with the conversion's text.
struct KnownFolderError {
  std::uint32_t hresult = 0;
  bool invalid_utf16 = false;
  std::string message;
};

// The conversion's text for a path with a lone surrogate.
inline constexpr const char* kLoneSurrogateText = "invalid utf-16: lone surrogate found";

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's raw value (not checked for valid Unicode); nullopt when unset.
  virtual std::optional<std::string> get_var(const std::string& name) = 0;
  virtual void set_var(const std::string& name, const std::string& value) = 0;
  virtual void unset_var(const std::string& name) = 0;
  // The user's temporary folder with its trailing separator, as GetTempPath2W gives it.
  virtual SysResult<std::string> temp_folder() = 0;
  // The folder's path without a trailing separator.
  virtual SysResult<std::string> known_folder(KnownFolder folder) = 0;
  // The same call answered as the system answers it, its failure kept whole.
  virtual std::expected<std::string, KnownFolderError> known_folder_path(KnownFolder folder) = 0;
};

}  // namespace kova::platform
