// The executable's entry: attach to the machine it runs on, then hand over to the
// application's entry point.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/entry_point.h"
#include "platform/posix/open_file_limit.h"
#include "platform/shell/loopback_shell.h"
#include "platform/shell/start_line.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sim/machine/sim_control_socket.h"
#include "platform/sim/sim_host.h"

int main(int argc, char** argv) {
  // Every connection, pipe and file takes a descriptor: the whole allowance is taken
  // at start, and the host keeps its connections well below it.
  const std::uint64_t open_files = kova::platform::posix::raise_open_file_limit();
  auto host = kova::platform::sim::SimHost::open_from_process_environment();
  if (!host) {
    const std::string line = "kova: " + host.error().message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  std::vector<std::string> args(argv, argv + argc);
  // The Linux desktop draws no notification area and nobody answers its dialogs: the
  // tray's changes and the simulated user's choices are reported on standard error.
  const auto report = [](const std::string& line) {
    const std::string out = "kova: " + line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
  };
  (*host)->tray().set_log(report);
  (*host)->dialogs().set_log(report);
  // The desktop shell serves the front end on a loopback port; a second start finds
  // the first through its socket in the machine's run folder.
  kova::platform::shell::LoopbackOptions options;
  options.instance_folder = (*host)->root() + "/run";
  options.instance_lock_until_process_end = true;
#ifdef KOVA_TEST_CONTROL
  // A test makes a start give up on an ending desktop without waiting the full bound.
  if (const char* wait = std::getenv("KOVA_INSTANCE_END_WAIT_MS"))
    options.instance_end_wait = std::chrono::milliseconds(std::strtoul(wait, nullptr, 10));
#endif
  options.max_connections = kova::platform::shell::connection_cap(open_files);
  options.single_use_launch_address = true;
  // Once no page is open, a second start or the tray's open item announces a new
  // address the way the first was: on a start line of its own.
  options.reopen_page = [](const std::string& url) { kova::platform::shell::write_start_line(url); };
  // The machine's outside control reaches the desktop over its test route and over a
  // socket in the run folder (kova-sim), so outside changes are made on its clock.
#ifdef KOVA_TEST_CONTROL
  kova::platform::sim::FaultPlan* const outside_faults = &(*host)->faults();
#else
  // A fault breaks the desktop on purpose: only a test build takes one from outside.
  kova::platform::sim::FaultPlan* const outside_faults = nullptr;
#endif
  kova::platform::sim::SimControl control((*host)->machine(), outside_faults);
  control.attach_dialogs(&(*host)->dialogs());
  control.attach_files(&(*host)->platform().files, (*host)->program_files_folder());
  control.attach_drive((*host)->root());
  options.machine_files = &(*host)->platform().files;
  options.machine_control = [&control](const std::string& request) { return control.handle(request); };
  std::unique_ptr<kova::platform::posix::LocalSocketServer> control_door;
  if (kova::app::choose_entry(args, kova::app::mode_switches()).kind == kova::app::EntryChoice::Kind::Desktop) {
    auto served = kova::platform::sim::serve_machine_control((*host)->root(), control);
    if (served) control_door = std::move(*served);
    else std::fprintf(stderr, "kova: %s\n", served.error().message.c_str());
  }
  kova::platform::shell::LoopbackShell shell((*host)->platform().random, options);
  const int code = kova::app::kova_main((*host)->platform(), shell, args);
  // The control socket goes with the desktop that served it.
  control_door.reset();
  (*host)->end_process();
  // The process ends here as a Windows process does: the resident threads, which
  // have no stop request, end with it instead of outliving the machine they use.
  std::fflush(nullptr);
  std::_Exit(code);
}
