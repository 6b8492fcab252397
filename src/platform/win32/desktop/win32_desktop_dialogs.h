#pragma once
#include "platform/desktop_dialogs.h"

namespace kova::platform::win32 {

// The shell's common item dialogs and "show in folder".
class Win32DesktopDialogs final : public DesktopDialogs {
 public:
  SysResult<std::optional<std::string>> show(const FileDialogRequest& request) override;
  SysResult<void> reveal_in_file_manager(const std::string& path) override;
  SysResult<void> open_url(const std::string& url) override;
};

}  // namespace kova::platform::win32
