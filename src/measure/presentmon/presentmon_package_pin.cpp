/*
 * Picks at compile time the digest that goes with the release address. Neither branch names a size
 * ceiling, so both keep the struct's default of 268435456 bytes (256 MiB).
 */
#include "measure/presentmon/presentmon_package_pin.h"

#ifndef _WIN32
#include "sim_presentmon_package_pin.h"
#endif

namespace kova::measure {
namespace {

#ifdef _WIN32
// The published SHA-256 of PresentMon-v2.4.1.msi.
constexpr const char* kPublishedPackageSha256 = "FEAA1744E685A5A7D775913D78C8F25522B3A809412137D8C2894111C84C5431";
#endif

}  // namespace

PresentMonPackagePin presentmon_package_pin() {
#ifdef _WIN32
  return {kPresentMonReleaseUrl, kPublishedPackageSha256};
#else
  return {kPresentMonReleaseUrl, kSimPresentMonPackageSha256};
#endif
}

}  // namespace kova::measure
