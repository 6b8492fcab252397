#include "platform/sim/machine/sim_control_socket.h"

#include <chrono>

namespace kova::platform::sim {
namespace {

// A wait on a process's end may hold the desktop's answer; a request never waits.
constexpr auto kAnswerLimit = std::chrono::seconds(10);

}  // namespace

std::string control_socket_path(const std::string& root) { return root + "/run/machine-control.sock"; }

Result<std::unique_ptr<posix::LocalSocketServer>> serve_machine_control(const std::string& root,
                                                                        SimControl& control) {
  return posix::LocalSocketServer::listen(control_socket_path(root),
                                          [&control](const std::string& request) { return control.handle(request); });
}

Result<std::optional<std::string>> forward_machine_control(const std::string& root, const std::string& request) {
  return posix::local_socket_request(control_socket_path(root), request, kAnswerLimit);
}

}  // namespace kova::platform::sim
