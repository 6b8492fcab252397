#pragma once
#include "platform/environment.h"

namespace kova::platform::win32 {

// The process environment, the user's temporary folder and the shell's known folders.
class Win32Environment final : public Environment {
 public:
  std::optional<std::string> get_var(const std::string& name) override;
  void set_var(const std::string& name, const std::string& value) override;
  void unset_var(const std::string& name) override;
  SysResult<std::string> temp_folder() override;
  SysResult<std::string> known_folder(KnownFolder folder) override;
  std::expected<std::string, KnownFolderError> known_folder_path(KnownFolder folder) override;
};

}  // namespace kova::platform::win32
