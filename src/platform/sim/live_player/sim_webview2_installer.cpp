/*
 * Plays one run of the installer inside the simulated machine. Once the switches pass, it opens
 * the machine through the process environment, reads the scripted behaviour from the storage area,
 * waits while that says hold, then records the runtime version and hands the scripted exit code to
 * leave_played_exit_code.
 */
#include "platform/sim/live_player/sim_webview2_installer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/sim/presentmon/sim_presentmon_console.h"
#include "platform/sim/sim_host.h"

namespace kova::platform::sim {
namespace {

SimWebView2Installer behaviour_of(SimMachine& machine) {
  return machine.with_state(MachineArea::storage, [](const MachineState& s) { return s.webview2_installer; });
}

std::uint32_t run_installer(const std::vector<std::string>& args) {
  const auto given = [&](std::string_view s) { return std::ranges::find(args, s) != args.end(); };
  if (!given("/silent") || !given("/install")) {
    write_stderr("webview2 installer: only the silent install is played (/silent /install)\n");
    return 2;
  }
  auto host = SimHost::open_from_process_environment();
  if (!host) {
    write_stderr("webview2 installer: " + host.error().message + "\n");
    return 1;
  }
  SimMachine& machine = (*host)->machine();
  SimWebView2Installer behaviour = behaviour_of(machine);
  // Held until released from outside: a watcher on virtual time gives it no real time
  // meanwhile.
  if (behaviour.hold) leave_played_hung_mark();
  while (behaviour.hold) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Read afresh each round, so the version and exit code used below are those in force at the
    // release, not at the start.
    behaviour = behaviour_of(machine);
  }
  // Independent of the exit code: a run can record the version and still leave with a failure
  // code.
  if (behaviour.installs)
    machine.mutate(MachineArea::storage, [&](MachineState& s) { s.webview2_runtime = behaviour.version; });
  return behaviour.exit_code;
}

}  // namespace

int run_sim_webview2_installer(const std::vector<std::string>& args) {
  return leave_played_exit_code(run_installer(args));
}

}  // namespace kova::platform::sim
