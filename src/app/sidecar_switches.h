#pragma once
// The switches of the sidecar mode, read from the whole argument list: the first
// occurrence of each counts, its value is the argument after it, whatever it looks
// like; a switch in the last position has no value.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kova::app {

inline constexpr const char* kSidecarKindSwitch = "--runtime-sidecar-kind";
inline constexpr const char* kSidecarGameSwitch = "--runtime-sidecar-game";
inline constexpr const char* kSidecarDurationSwitch = "--runtime-sidecar-duration";

struct SidecarSwitches {
  std::optional<std::string> kind;
  std::optional<std::string> game;
  // The duration's text; `seconds` holds it when it is an unsigned 8-bit decimal.
  std::optional<std::string> duration;
  std::optional<std::uint8_t> seconds;
};

SidecarSwitches read_sidecar_switches(const std::vector<std::string>& args);

}  // namespace kova::app
