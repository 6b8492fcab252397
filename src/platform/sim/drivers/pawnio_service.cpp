/*
 * Keeps the driver's entry in the service list in step with the installed and running flags of the
 * machine's driver record. install_profile_drivers builds the entry from the flags, and
 * set_pawnio_service_state changes the entry and then sets the flags to match. Callers pass in the
 * machine state, so they must already have access to it.
 */
#include "platform/sim/drivers/pawnio_service.h"

#include <algorithm>

#include "core/text.h"

namespace kova::platform::sim {
namespace {

// These are the Win32 service values: a kernel driver type, automatic start, and the stopped and
// running states.
constexpr std::uint32_t kKernelDriver = 0x1;
constexpr std::uint32_t kAutoStart = 2;
constexpr std::uint32_t kStopped = 1;
constexpr std::uint32_t kRunning = 4;

auto find_service(std::vector<SimService>& services) {
  return std::find_if(services.begin(), services.end(), [](const SimService& s) {
    return text::equal_ignoring_ascii_case(s.name, kSimPawnIoService);
  });
}

SimService pawnio_service(bool running) {
  SimService s;
  s.name = kSimPawnIoService;
  s.display_name = kSimPawnIoService;
  s.service_type = kKernelDriver;
  s.start_type = kAutoStart;
  s.state = running ? kRunning : kStopped;
  s.binary_path = "\\SystemRoot\\system32\\drivers\\PawnIO.sys";
  return s;
}

}  // namespace

void install_profile_drivers(MachineState& state) {
  if (!state.pawnio || !state.pawnio->installed) return;
  // An entry already in the list is kept with its own state, so a repeated call adds no duplicate.
  if (find_service(state.services) != state.services.end()) return;
  state.services.push_back(pawnio_service(state.pawnio->running));
}

std::string pawnio_service_state(const MachineState& state) {
  for (const SimService& s : state.services) {
    // A service of the same name that is not a kernel driver is passed over and does not count as
    // installed.
    if (!text::equal_ignoring_ascii_case(s.name, kSimPawnIoService) ||
        s.service_type != kKernelDriver)
      continue;
    // Any state other than running, a pending one included, reads as "stopped".
    return s.state == kRunning ? "running" : "stopped";
  }
  return "absent";
}

// An unknown word returns false before anything changes. Asking for the state already in force
// succeeds, including "absent" with no entry to remove.
bool set_pawnio_service_state(MachineState& state, const std::string& wanted) {
  if (wanted != "running" && wanted != "stopped" && wanted != "absent") return false;
  auto found = find_service(state.services);
  if (wanted == "absent") {
    if (found != state.services.end()) state.services.erase(found);
  } else if (found == state.services.end()) {
    state.services.push_back(pawnio_service(wanted == "running"));
  } else {
    found->state = wanted == "running" ? kRunning : kStopped;
    // Cleared with the state, so no target of an earlier transition remains beside the new one.
    found->pending_target = 0;
  }
  if (state.pawnio) {
    // "stopped" leaves the driver installed but not running; "absent" clears both flags.
    state.pawnio->installed = wanted != "absent";
    state.pawnio->running = wanted == "running";
  }
  return true;
}

}  // namespace kova::platform::sim
