#pragma once
// A fresh per-launch secret of the loopback host: 32 random bytes as lower-case hex.
#include <string>

#include "platform/random.h"

namespace kova::platform::shell {

std::string new_launch_token(Random& random);

}  // namespace kova::platform::shell
