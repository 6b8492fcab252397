#pragma once
// The simulated machine's outside control: what a person or a test does to the
// machine while programs run on it, as JSON requests {"op", ...} with JSON answers.
// A refused request answers {"error": text} and changes nothing; a member an op does
// not take is refused by name. The ops and their members:
//
// Processes
//   "start"        "process": {"exe_name", "image_path" (a path on the machine's drive,
//                  e.g. "C:\Games\Game\game.exe"; the desktop adds a game by it),
//                  "threads": [{"priority", "workload": {"load" (% of a processor),
//                  "phases": [{"seconds", "load"}]}}], "priority_class",
//                  "parent_pid", "elevated", ...: any member of a process as "show"
//                  prints it}; "frames" (a frame model for PresentMon: {"frame_ms",
//                  "jitter_ms", "stutters": [{"every_s", "ms", "cause"}], "seed"});
//                  "image_file" (false: start it with its file gone). Answers the pid.
//                  A process started from an image path on the drive finds its file
//                  there.
//   "exit"         "pid", "exit_code".
//   "thread_start" "pid", "thread" (as in "start"). "thread_exit": "tid".
//   "set"          "pid", "values": {"priority_class", "io_rate", "protection",
//                  "access_filter", "thread_access_filter", "elevated",
//                  "default_cpu_sets", "affinity", "io_priority", "memory_priority",
//                  "gpu_priority", "working_set"}, "threads": {"<tid>": {"priority",
//                  "workload", "selected_cpu_sets", "group_affinity"}} — checked as the
//                  Windows call is, as another program would set them.
//   "window"       "pid", "window" (a top-level window of the process).
//   "show"         "pid" (left out: every process). "show_system": no members
//                  (topology, processor load, memory lists).
//   "memory"       "action": "trim" ("pid") or "purge" ("list": "standby",
//                  "low_priority_standby" or "modified").
// Faults
//   "fault"        "spec": as KOVA_SIM_FAULTS ("MoveFileExW=5@1,crash:ReadFile";
//                  "crash:CreateProcessW:powercfg.exe@1" counts that program's runs only);
//                  an empty spec clears as "clear_faults" does.
//   "clear_faults" no members: every fault and crash point armed and not yet reached
//                  goes, so none fires in a later command.
// The desktop's dialogs and installers (sim_shell_execute.h)
//   "dialog_answer" "path" (null: the user cancels), the next dialog's answer;
//   "dialogs": no members, the dialogs shown and the folders revealed.
//   "installer_answer" "answer": "install", "cancel" or "fail" ("console": false
//   installs without the console); "installer_runs": no members.
// Devices and drivers
//   "presentmon"   "state": "installed" or "absent", and "version", "signature",
//                  "console_signature", "service", "services", "exports", "api",
//                  "libraries", "directories", "console", "console_faults"
//                  (sim_presentmon.h).
//   "etw"          "replay", "session", "events_lost", "buffers_lost" (sim_event_trace.h).
//   "mouse"        "rate_hz", "moving", "jitter_us", "pause_ms" (sim_mouse.h).
//   "pawnio"       "state", "msr", "oc_mailbox" (pawnio_control.h).
//   "audio"        "action" ("add", "remove", "set", "default", "mute", "play", "stop",
//                  "glitch", "service", "os", "activation") with its members
//                  (audio_control.h).
//   "python_interpreter" "path", "run_instead" (sim_python.h).
//   "webview2"     "runtime", "installer".
// Storage (storage_control.h)
//   "volume"       "letter", "free_bytes", "read_only", "write_delay_ms", "remove".
//   "reparse"      "path", "kind" ("junction" with "target", "cloud", "none").
//   "acl"          "path", "readers". "file_time": "path", "last_write".
//   "hold_folder"  "path", "code", "seconds": another program holds a folder.
//   "user_file"    "action" ("write", "rename", "delete"), "path", "to", "content",
//                  "replace": a program of the desktop user, unelevated, changes a file.
// Network and identity (network_control.h, data_protection_control.h)
//   "network"      "hosts", "trusted_roots". "if_table": "rows".
//   "firmware"     "system_uuid", "smbios_version".
//   "release_server" SimReleaseServer's members (left out: as published).
//   "dpapi"        "protect", "user": another user protects a text.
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
