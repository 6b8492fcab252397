#pragma once
// Child programs (CreateProcessW with redirected standard streams): system tools and
// the executable itself in its tool modes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/processes.h"
#include "platform/sys_error.h"

namespace kova::platform {

// How long a run may take when its caller names no time of its own: longer than any
// system program this process runs needs on a slow machine, so it only ends a child
// that is stuck (a query hanging on a driver or WMI).
inline constexpr std::chrono::milliseconds kDefaultChildRunLimit{std::chrono::minutes(2)};

// How long the wait for a child that was just terminated may take: it leaves at once
// unless a driver holds one of its calls in the kernel.
inline constexpr std::chrono::milliseconds kTerminatedChildWait{5000};

struct ChildRequest {
  std::string program;             // absolute path of the program
  std::vector<std::string> args;   // arguments after the program path
  std::vector<std::pair<std::string, std::string>> env;  // variables set for the child
  std::string stdin_data;
  // For `run`: the child is killed when it runs longer. Every run has one; a caller
  // sets what fits its program.
  std::chrono::milliseconds time_limit = kDefaultChildRunLimit;
  // For `run`: the run ends once this is requested, at once when it was requested
  // before the start: a tied child is killed, an untied one is left to finish and the
  // run answers without waiting for it. The starter's ending (`end_runs`) ends every
  // run the same way, whatever its request's stop.
  std::stop_token stop;
  // For `start`: standard error goes to a pipe the starter reads (the other two
  // streams stay on the null device).
  bool pipe_stderr = false;
  // For `start`: standard output and standard error both write to this open file of
  // the files area (the child gets an inheritable duplicate; the starter keeps and
  // closes its own handle). Standard input stays the null device.
  std::optional<FileHandle> output_file;
  // For `start`: the child runs with the desktop user's unelevated (medium-integrity)
  // token instead of the starter's, so an elevated starter never lends its rights to a
  // program from a user-writable folder.
  bool unelevated = false;
  // The child ends when the starter ends, also when the starter crashes or is killed
  // (a job object with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, which only tied children
  // join): for what works for this program alone (probes, scans, its own helpers). An
  // untied child lives on (an installer, what is opened for the user). Every start
  // says which it is; `run` honours it as `start` does.
  bool tied_to_starter = false;
  // For `start`: each of the three streams on an anonymous pipe of its own, whose
  // other ends the starter takes (`take_stdin`, ...).
  bool pipe_streams = false;
  // For `start`: the child's working folder (a machine path); empty keeps the starter's.
  std::string working_folder;
};

struct ChildOutcome {
  int exit_code = 0;
  bool killed_at_time_limit = false;
  std::string stdout_data;
  std::string stderr_data;
  // Killed because the run's stop came (a tied child).
  bool killed_at_stop = false;
  // The run's stop came while an untied child ran, or while its output was still on
  // its way: the child goes on, unwaited for; the exit code and output say nothing.
  bool left_running_at_stop = false;
  // Whether the run ended at its stop, whichever the child was.
  bool stopped() const { return killed_at_stop || left_running_at_stop; }
};

// What a started child has used so far, or in all once it ended: the peak of its
// working set (GetProcessMemoryInfo's PeakWorkingSetSize) and its processor times
// (GetProcessTimes' kernel and user times, in 100 ns units).
struct ChildUsage {
  std::uint64_t peak_working_set_bytes = 0;
  std::uint64_t kernel_time_100ns = 0;
  std::uint64_t user_time_100ns = 0;
};

// The starter's end of one standard stream of a started child (an anonymous pipe).
// Dropping it closes the handle: a child reading its input then sees the end.
class ChildStream {
 public:
  virtual ~ChildStream() = default;
  // ReadFile of at most `capacity` bytes; empty at the end of the stream (the child's
  // end closed: ERROR_BROKEN_PIPE counts as the end).
  virtual SysResult<std::string> read(std::size_t capacity) = 0;
  // WriteFile of all the bytes; nothing is buffered on this side, so they are in the
  // pipe when the call returns. Fails once the child's end is closed.
  virtual SysResult<void> write(std::string_view bytes) = 0;
};

// A program started without waiting (CreateProcessW): its process id and the handle
// that ends it, waits for it and asks whether it has exited. Dropping it closes the
// handles; the process goes on.
class StartedChild {
 public:
  virtual ~StartedChild() = default;
  virtual std::uint32_t pid() const = 0;
  // TerminateProcess; a process that has exited already counts as ended.
  virtual SysResult<void> terminate(std::uint32_t exit_code) = 0;
  // WaitForSingleObject for at most `limit`: ERROR_TIMEOUT while the process still
  // runs then.
  virtual SysResult<void> wait(std::chrono::milliseconds limit) = 0;
  // GetExitCodeProcess without waiting: nullopt while the process runs.
  virtual SysResult<std::optional<std::uint32_t>> exit_code() = 0;
  // ReadFile on the standard error pipe until the child's end closes it (a child
  // started without the pipe reads as empty). Meant for a reader thread started
  // right after the start, so a child writing more than a pipe holds never blocks.
  virtual SysResult<std::string> read_stderr_to_end() = 0;
  // Readable while the child runs and after it ended, until the handle is dropped.
  virtual SysResult<ChildUsage> usage() = 0;
  // The starter's ends of the streams of a child started with `pipe_streams`, each
  // handed out once; nullptr for a stream that is not piped or was taken already.
  virtual std::unique_ptr<ChildStream> take_stdin() { return nullptr; }
  virtual std::unique_ptr<ChildStream> take_stdout() { return nullptr; }
  virtual std::unique_ptr<ChildStream> take_stderr() { return nullptr; }
};

class ChildPrograms {
 public:
  virtual ~ChildPrograms() = default;
  // Starts the program, feeds stdin, collects both output streams, waits: until the
  // child ends, its time limit or the run's stop. Once the child ended, a program it
  // started that still holds its output keeps the run no longer than the time limit
  // or the stop.
  virtual SysResult<ChildOutcome> run(const ChildRequest& request) = 0;
  // The starter is ending: every run under way ends as at its request's stop, and so
  // does every later one, at once. For good.
  virtual void end_runs() = 0;
  // The full path of the running executable (GetModuleFileNameW).
  virtual SysResult<std::string> current_executable() = 0;
  // Starts the program by its absolute path without waiting, its argument vector
  // quoted as CommandLineToArgvW reads it, its environment this process's with the
  // request's variables set over it, its standard streams on the null device
  // (standard error piped, or both output streams on the request's file, when the
  // request asks; all three on pipes with `pipe_streams`) and in the request's working
  // folder; the standard input and time limit of the request are not used.
  // `creation_flags` as CreateProcessW takes them (CREATE_NO_WINDOW, ...).
  virtual SysResult<std::unique_ptr<StartedChild>> start(const ChildRequest& request,
                                                         std::uint32_t creation_flags) = 0;
  // The id of the process that started this one.
  virtual std::uint32_t parent_process_id() = 0;
};

}  // namespace kova::platform

namespace kova::platform {

// CreateProcessW creation flags.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// A process started without waiting: its ids and its handles (all access), which the
// starter closes.
struct StartedProcess {
  std::uint32_t pid = 0;
  std::uint32_t tid = 0;
  ProcessHandle process;
  ThreadHandle thread;
};

// Programs that ship with Windows (powercfg.exe, rundll32.exe, PowerShell), started
// by their absolute path under the system directory and without a window
// (CREATE_NO_WINDOW). The search path is never consulted: an elevated process must
// not run whatever a writable folder on PATH offers under a system program's name.
class SystemPrograms {
 public:
  virtual ~SystemPrograms() = default;
  // GetSystemDirectoryW, e.g. "C:\Windows\System32".
  virtual std::string system_directory() = 0;
  // `request.program` is the absolute path; a program that does not exist fails with
  // ERROR_FILE_NOT_FOUND. Bounded and stopped as `ChildPrograms::run` is.
  virtual SysResult<ChildOutcome> run(const ChildRequest& request) = 0;
  // As `ChildPrograms::end_runs`, for the runs of these programs.
  virtual void end_runs() = 0;
  // Starts the program without waiting and without redirected streams;
  // `creation_flags` carry the priority class (e.g. CREATE_NO_WINDOW |
  // NORMAL_PRIORITY_CLASS). The standard input and time limit of the request are not
  // used.
  virtual SysResult<StartedProcess> start(const ChildRequest& request, std::uint32_t creation_flags) = 0;
};

}  // namespace kova::platform
