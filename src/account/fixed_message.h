#pragma once
// The account's failures are fixed texts: one of them as a failed result.
#include <string>
#include <string_view>

#include "core/result.h"

namespace kova::account {

inline std::unexpected<Error> fail_with(std::string_view message) { return fail(std::string(message)); }

}  // namespace kova::account
