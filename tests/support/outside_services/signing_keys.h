#pragma once
// The simulated maker's two signing keys, from fixed seeds: the component packages'
// and the application updates'. Their public halves are the keys the test build ships
// (src/config/app_context.cpp).
#include <string_view>

namespace kova::outside {

inline constexpr std::string_view kComponentSigningSeed = "kova simulated maker: component signing key";
inline constexpr std::string_view kAppSigningSeed = "kova simulated maker: app signing key";

}  // namespace kova::outside
