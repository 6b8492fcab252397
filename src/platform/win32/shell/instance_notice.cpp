#include "platform/win32/shell/instance_notice.h"

#include <windows.h>

#include "platform/shell/start_line.h"
#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {

void show_instance_notice(const std::string& text) {
  shell::write_start_line(text);
  (void)MessageBoxW(nullptr, wide(text).c_str(), L"Kova", MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

}  // namespace kova::platform::win32
