#pragma once
// The simulated machine's outside control: what a person or a test does to the
// machine while programs run on it, as JSON requests {"op", ...} with JSON answers.
// Ops: "start" a process (with threads and their workloads), "exit" it,
// "thread_start" / "thread_exit", "set" values as another program would (checked as
// the Windows call is: CPU Sets, affinities, I/O, memory and graphics priorities,
// the working set), add a "window", "show" processes as they read now,
// "show_system" (topology, processor load, memory lists), "memory" (another
// program trims a process or purges a list), arm a "fault", queue the user's next
// "dialog_answer" and read the "dialogs" the desktop showed, install or remove
// "presentmon" (its services, libraries and console, see sim_presentmon.h), arm an
// "etw" replay or lost events (sim_event_trace.h), set how the vendor's
// "release_server" answers (SimReleaseServer's members; none: as published), queue the
// person's next "installer_answer" ("install", "cancel", "fail"; "console": false
// installs without the console), move or still the "mouse" (see sim_mouse.h), change the
// "pawnio" driver or a register it reaches (see pawnio_control.h), list a "volume" or
// make a "reparse" point or set an entry's access list ("acl", see storage_control.h), route outside hosts and trust roots
// ("network"), list the interface rows ("if_table") or set the "firmware" identity
// (see network_control.h), change the machine's "audio" (see audio_control.h), or
// have another user protect a text ("dpapi", see data_protection_control.h), or install
// a "python_interpreter" (see sim_python.h). A
// refused request
// answers {"error": text} and changes nothing; a member an op does not take is refused
// by name. A process started from an image path on the machine's drive finds its file
// there ("image_file": false starts it with the file gone).
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/desktop/sim_desktop_dialogs.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

class SimControl {
 public:
  // `faults` is the plan of the process whose calls the faults are for; nullptr when
  // the control runs in a process of its own, where a fault would reach nobody, or
  // in a build that takes no faults from outside.
  SimControl(SimMachine& machine, FaultPlan* faults) : machine_(machine), faults_(faults) {}

  std::string handle(std::string_view request);
  // The dialogs of the desktop this control runs in; without them the dialog ops
  // are refused.
  void attach_dialogs(SimDesktopDialogs* dialogs) { dialogs_ = dialogs; }
  // The machine's files and its Program Files folder (a host path), for the ops that
  // install programs; without them those ops are refused.
  void attach_files(FileSystem* files, std::string program_files) {
    files_ = files;
    program_files_ = std::move(program_files);
  }
  // The host folder behind the machine's drive, for the image files of the programs a
  // "start" starts; without it a start leaves the drive as it is.
  void attach_drive(std::string machine_root) { drive_root_ = std::move(machine_root); }

 private:
  SimMachine& machine_;
  FaultPlan* faults_;
  SimDesktopDialogs* dialogs_ = nullptr;
  FileSystem* files_ = nullptr;
  std::string program_files_;
  std::string drive_root_;
};

// Whether an answer of SimControl is a refusal.
bool is_control_error(std::string_view answer);

}  // namespace kova::platform::sim
