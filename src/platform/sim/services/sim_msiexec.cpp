/*
 * Builds the behaviour of a simulated installer run: it checks the command line, compares the
 * package, takes one queued answer and turns it into an exit code or an installation. The answer
 * is taken last, so a run that fails on its arguments or its package leaves the queue as it was.
 */
#include "platform/sim/services/sim_msiexec.h"

#include "core/text.h"
#include "json/value.h"
#include "platform/sim/presentmon/sim_presentmon.h"
#include "platform/sim/presentmon/sim_vendor_package.h"

namespace kova::platform::sim {
namespace {

// The person's next answer, taken off the queue.
SimInstallerAnswer next_answer(SimMachine& machine) {
  SimInstallerAnswer answer;
  machine.mutate(MachineArea::identity, [&](MachineState& s) {
    // With nothing queued the answer keeps its default values.
    if (s.installer_answers.empty()) return;
    answer = s.installer_answers.front();
    s.installer_answers.erase(s.installer_answers.begin());
  });
  return answer;
}

}  // namespace

ProgramBehaviour msiexec_program(SimMachine& machine, FileSystem& files, std::string program_files) {
  // The machine and the files are held by reference and must outlive the returned behaviour; the
  // folder is copied.
  return [&machine, &files, program_files](const ChildRequest& request) {
    if (request.args.size() != 2 || text::ascii_lower(request.args[0]) != "/i") {
      return program_answer(kMsiInvalidCommandLine);
    }
    // The package is read as it is when the window opens.
    auto package = files.read_file(request.args[1]);
    if (!package) return program_answer(kMsiPackageOpenFailed);
    if (*package != simulated_presentmon_package()) return program_answer(kMsiPackageInvalid);
    const SimInstallerAnswer answer = next_answer(machine);
    if (answer.answer == "cancel") return program_answer(kMsiUserExit);
    if (answer.answer != "install") return program_answer(kMsiInstallFailure);
    const json::Value install = json::Value::object({{"state", "installed"}, {"console", answer.console}});
    if (!apply_presentmon_request(machine, files, program_files, install)) return program_answer(kMsiInstallFailure);
    return program_answer(0);
  };
}

}  // namespace kova::platform::sim
