#include "measure/presentmon/presentmon_package_pin.h"

#ifndef _WIN32
#include "sim_presentmon_package_pin.h"
#endif

namespace kova::measure {
namespace {

#ifdef _WIN32
// The published PresentMon-v2.4.1.msi's exact size and digest could not be read on
// the offline machines this build was made on. Until they are filled in from the
// published file, every package fails its check and nothing is installed.
struct UnconfirmedPublishedPackage {
  static constexpr std::uint64_t size = 0;
  static constexpr const char* sha256 = "0000000000000000000000000000000000000000000000000000000000000000";
};
#endif

}  // namespace

PresentMonPackagePin presentmon_package_pin() {
#ifdef _WIN32
  return {kPresentMonReleaseUrl, UnconfirmedPublishedPackage::size, UnconfirmedPublishedPackage::sha256};
#else
  return {kPresentMonReleaseUrl, kSimPresentMonPackageSize, kSimPresentMonPackageSha256};
#endif
}

}  // namespace kova::measure
