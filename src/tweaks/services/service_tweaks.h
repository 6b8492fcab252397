#pragma once
// The tweaks that set one Windows service to disabled and stopped: `sysmain_off` and
// one ServiceTweak per descriptor. They are applied only inside the one-tweak
// transaction that has already stored the service's ServiceState, and restored only
// from it; none has a default to return to without that record.
#include <memory>
#include <span>
#include <stop_token>
#include <string_view>

#include "platform/platform.h"
#include "tweaks/tweak.h"

namespace kova::tweaks {

struct ServiceTweakDescriptor {
  std::string_view service;
  // What the user gives up, shown as "feature_tradeoff".
  std::string_view caveat;
  std::string_view tweak_id;  // its row of the definition table
};

// In registry order: WSearch, MapsBroker, Spooler, XboxGipSvc, XblAuthManager,
// XboxNetApiSvc, XblGameSave.
std::span<const ServiceTweakDescriptor> service_tweak_descriptors();

// `ending` (the process's ending) ends the waits on the service's state.
std::unique_ptr<Tweak> make_sysmain_off(platform::Platform& platform, std::stop_token ending = {});
std::unique_ptr<Tweak> make_service_tweak(platform::Platform& platform, const ServiceTweakDescriptor& descriptor,
                                          std::stop_token ending = {});

}  // namespace kova::tweaks
