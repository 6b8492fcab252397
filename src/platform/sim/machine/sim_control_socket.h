#pragma once
// How the outside control reaches a machine's running desktop: the desktop serves
// control requests on a socket in the machine's run folder, so a change made from
// outside is made by the desktop itself, on its clock and with its fault plan.
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/posix/local_socket.h"
#include "platform/sim/machine/sim_control.h"

namespace kova::platform::sim {

std::string control_socket_path(const std::string& root);

// Serves `control` while the returned server lives; nullptr when another desktop of
// the machine already serves it.
Result<std::unique_ptr<posix::LocalSocketServer>> serve_machine_control(const std::string& root,
                                                                        SimControl& control);

// The running desktop's answer; nullopt when no desktop runs on the machine.
Result<std::optional<std::string>> forward_machine_control(const std::string& root, const std::string& request);

}  // namespace kova::platform::sim
