/*
 * Looks up each switch on its own, so their order is free, and adds the duration as a number when
 * it parses.
 */
#include "app/sidecar_switches.h"

#include "app/command_line.h"

namespace kova::app {
namespace {

std::optional<std::string> value_of(const std::vector<std::string>& args, const char* name) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == name) return i + 1 < args.size() ? std::optional<std::string>(args[i + 1]) : std::nullopt;
  return std::nullopt;
}

}  // namespace

SidecarSwitches read_sidecar_switches(const std::vector<std::string>& args) {
  SidecarSwitches out;
  out.kind = value_of(args, kSidecarKindSwitch);
  out.game = value_of(args, kSidecarGameSwitch);
  out.duration = value_of(args, kSidecarDurationSwitch);
  if (out.duration) {
    // Text above 255, such as "256", leaves seconds empty while duration keeps what was given.
    if (auto n = parse_unsigned(*out.duration, 255)) out.seconds = static_cast<std::uint8_t>(*n);
  }
  return out;
}

}  // namespace kova::app
