#pragma once
// The MSI package of PresentMon 2.4.1 as the simulated vendor publishes it: an image
// of the machine, signed by the vendor, whose payload is the same bytes on every
// build, so its exact size and SHA-256 digest can be pinned when the program is built.
#include <string>

namespace kova::platform::sim {

// The published file; built once per process.
const std::string& simulated_presentmon_package();

// Where the vendor publishes it: its release site and the path there.
inline constexpr const char* kSimReleaseHost = "github.com";
inline constexpr const char* kSimReleasePath = "/GameTechDev/PresentMon/releases/download/v2.4.1/PresentMon-v2.4.1.msi";

}  // namespace kova::platform::sim
