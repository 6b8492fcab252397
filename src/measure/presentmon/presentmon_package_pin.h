#pragma once
// The one PresentMon package the installer accepts: where it is published, its exact
// size and its SHA-256 digest (64 upper-case hexadecimal digits).
#include <cstdint>
#include <string>

namespace kova::measure {

inline constexpr const char* kPresentMonReleaseUrl =
    "https://github.com/GameTechDev/PresentMon/releases/download/v2.4.1/PresentMon-2.4.1-x64.msi";

struct PresentMonPackagePin {
  std::string release_url;
  std::uint64_t size = 0;
  std::string sha256;
};

// The package this build installs: on Windows the published file, on Linux the
// simulated vendor's package of the machine it runs on.
PresentMonPackagePin presentmon_package_pin();

}  // namespace kova::measure
