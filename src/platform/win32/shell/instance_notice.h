#pragma once
// A start that waited in vain for a running Kova to end says so in a native dialog,
// and on the standard error stream for a start from a console. The dialog is modal
// and waited for: the process ends once the user has read it.
#include <string>

namespace kova::platform::win32 {

void show_instance_notice(const std::string& text);

}  // namespace kova::platform::win32
