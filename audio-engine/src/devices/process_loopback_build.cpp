/*
 * Reads the Windows build and decides whether process loopback may be used, with the refusal text
 * built from the same test as the yes-or-no answer.
 */
#include "devices/process_loopback_build.h"

namespace kova::audio {

std::optional<std::uint32_t> read_os_build(platform::CoreAudio& audio) {
  platform::OsVersion version;
  // The call answers a status where 0 is success, not a boolean.
  if (audio.rtl_get_version(platform::kOsVersionInfoSize, version) != 0) return std::nullopt;
  return version.build;
}

bool process_loopback_build_allowed(std::optional<std::uint32_t> build) {
  return build && *build >= platform::kProcessLoopbackFirstBuild;
}

// Build 19045 gets a message naming both the required build and its own; an unreadable build gets
// the fixed reason.
std::optional<EngineError> process_loopback_build_refusal(std::optional<std::uint32_t> build) {
  if (process_loopback_build_allowed(build)) return std::nullopt;
  if (!build) return EngineError{kProcessLoopbackUnknownBuildReason, "process_loopback_unsupported_os"};
  return EngineError{"进程 loopback 录音需要 Windows build " + std::to_string(platform::kProcessLoopbackFirstBuild) +
                         " 或更高版本；本机为 build " + std::to_string(*build),
                     "process_loopback_unsupported_os"};
}

}  // namespace kova::audio
