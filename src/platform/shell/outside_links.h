#pragma once
// A link of the desktop's page that asks for a new window leaves the application: a
// web address opens in the user's browser, a mail or telephone address in the program
// the user has for it. Any other scheme (file:, javascript:, a program's own protocol)
// opens nothing.
#include <string_view>

namespace kova::platform::shell {

// True for http:, https:, mailto: and tel: addresses (the scheme in any letter case).
bool opens_outside(std::string_view uri);

}  // namespace kova::platform::shell
