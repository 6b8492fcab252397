#pragma once
// Intel's official PresentMon 2.4.1 on this machine: its service, its API library and
// its headless console, the library's version, a short API handshake, and one
// sentence for the user.
#include <optional>
#include <string>

#include "core/result.h"
#include "json/record.h"

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

inline constexpr const char* kVerifiedPresentMonVersion = "2.4.1";

struct PresentMonCapability {
  std::string service_name = "PresentMonSharedService";
  bool service_installed = false;
  bool service_running = false;
  std::optional<std::string> api_dll;
  std::optional<std::string> api_version;
  bool version_verified = false;
  bool ready = false;
  bool api_handshake = false;
  std::string api_status;
  std::optional<std::string> headless_console;
  bool headless_ready = false;
  std::string message;

  static auto json_record() {
    using namespace json;
    using C = PresentMonCapability;
    return record<C>("PresentMonCapability", field("service_name", &C::service_name),
                     field("service_installed", &C::service_installed), field("service_running", &C::service_running),
                     optional_field("api_dll", &C::api_dll), optional_field("api_version", &C::api_version),
                     field("version_verified", &C::version_verified), field("ready", &C::ready),
                     field("api_handshake", &C::api_handshake), field("api_status", &C::api_status),
                     optional_field("headless_console", &C::headless_console),
                     field("headless_ready", &C::headless_ready), field("message", &C::message));
  }
};

// The first API library candidate that exists as a regular file; a candidate whose
// look fails is the failure, never a library that is not there.
Result<std::optional<std::string>> presentmon_api_dll_candidates(platform::Platform& platform);
// The console's path when it exists as a regular file; a look that fails is the failure.
Result<std::optional<std::string>> presentmon_console_path(platform::Platform& platform);
// The console's path for a run: `missing` when it is not there, the look's failure when
// it cannot be looked at.
Result<std::string> presentmon_console_to_run(platform::Platform& platform, const char* missing);
// The library's file version ("a.b.c.d"), nullopt without a readable one.
std::optional<std::string> presentmon_file_version(platform::Platform& platform, const std::string& path);
// The API version text ("major.minor.patch"); the library is loaded only once its
// signature checks out and is freed on every path.
Result<std::string> load_presentmon_api(platform::Platform& platform, const std::string& path);
// Never fails: every failure is folded into the record.
PresentMonCapability presentmon_service_status(platform::Platform& platform);

}  // namespace kova::measure
