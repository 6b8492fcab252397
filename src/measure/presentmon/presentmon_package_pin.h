#pragma once
// The one PresentMon package the installer accepts: where it is published and its
// SHA-256 digest (64 upper-case hexadecimal digits). The digest decides which file it
// is; its size is held only to a ceiling, so that no response fills the disk.
#include <cstdint>
#include <string>

namespace kova::measure {

inline constexpr const char* kPresentMonReleaseUrl =
    "https://github.com/GameTechDev/PresentMon/releases/download/v2.4.1/PresentMon-v2.4.1.msi";
// No package of the release comes near this size; a response or a file above it is
// refused before it is hashed.
inline constexpr std::uint64_t kPresentMonPackageCeiling = 256ULL << 20;

struct PresentMonPackagePin {
  std::string release_url;
  std::string sha256;
  std::uint64_t size_ceiling = kPresentMonPackageCeiling;
};

// The package this build installs: on Windows the published file, on Linux the
// simulated vendor's package of the machine it runs on.
PresentMonPackagePin presentmon_package_pin();

}  // namespace kova::measure
