#pragma once
// The Windows signature check that every PresentMon component and downloaded
// package passes before it is loaded, started or installed.
#include <string>

#include "core/result.h"

namespace kova::platform {
class Trust;
}

namespace kova::measure {

// Fails with "Authenticode 校验失败: 0x" and the result as eight upper-case hex digits.
Result<void> verify_authenticode(platform::Trust& trust, const std::string& path);

}  // namespace kova::measure
