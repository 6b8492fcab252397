#pragma once
// The PresentMon console as a program of the simulated machine: started for the
// console's path, it runs as a real process that opens the same machine, checks its
// switches and its token, waits its delay, records the target's presents from the
// target's frame model on the machine clock and writes them as CSV: the 2.x columns
// (MsBetweenPresents, MsGPUBusy, ...) or with "--v1_metrics" the 1.x ones
// (msBetweenPresents, Dropped, msGPUActive, ...).
// Its image's "faults" resource makes it misbehave: "hang", "exit_code", "stderr"
// (text), "stderr_bytes" (that many bytes), "no_csv", "header_only". With
// "--etl_file" it parses a service recording offline instead
// (sim_presentmon_offline.h).
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/value.h"
#include "platform/sim/machine/machine_state.h"

namespace kova::platform {
struct Platform;
}

namespace kova::platform::sim {

// The variable that names the machine path the console was started for.
inline constexpr const char* kSimImagePathVariable = "KOVA_SIM_IMAGE_PATH";
// The variable that names the host program behind the console, when it is not
// beside the running executable.
inline constexpr const char* kSimPresentMonConsoleVariable = "KOVA_SIM_PRESENTMON_CONSOLE";
inline constexpr const char* kSimPresentMonConsoleBinary = "kova-sim-presentmon";
// Where a played program leaves its whole exit code (a host exit status has 8 bits).
inline constexpr const char* kSimExitCodeFileVariable = "KOVA_SIM_EXIT_CODE_FILE";
// What a played program that will never get further leaves there before it stalls:
// real time cannot help it keep up with a watcher on virtual time.
inline constexpr const char* kSimHungMark = "hung";
// The mark into that file, for a played program that waits on something no real time
// given to it by a watcher would bring.
void leave_played_hung_mark();
// A played program's whole exit code into that file; answers the host's 8 bits of it.
int leave_played_exit_code(std::uint32_t code);

// One present of a frame model: when (ms since the process started) and the time
// since the present before it; the late present that ends a stutter names it (a
// stutter of the model the presents were drawn from).
struct SimPresent {
  double at_ms = 0;
  double between_ms = 0;
  const SimStutter* stutter = nullptr;
};
// The presents with `at_ms` in [from_ms, to_ms].
std::vector<SimPresent> sim_presents(const SimFrameModel& model, double from_ms, double to_ms);

// The console's main: its exit code.
int run_sim_presentmon_console(const std::vector<std::string>& args);

// What the console's image says of it: its "faults" (an object) and its version.
struct ConsoleImageResources {
  json::Value faults = json::Value::object();
  std::vector<std::uint64_t> version;
};
ConsoleImageResources console_image_resources(Platform& platform);
// What a CSV file of the console starts with: the 2.x console writes its files as
// UTF-8 text, which puts a byte-order mark first; a 1.x console wrote plain bytes.
std::string console_csv_start(const std::vector<std::uint64_t>& version);
// The faults that end a run before its work ("hang" never returns): the exit code.
std::optional<int> early_fault_exit(const json::Value& faults);
void write_stderr(const std::string& text);

// A console's command line: the switches that take a value and the bare ones. An
// unknown switch or a missing required one is said on standard error as the console
// says it, and the answer is empty (the console then exits with 2).
struct SimConsoleArguments {
  std::map<std::string, std::string> values;
  std::map<std::string, bool> flags;
};
std::optional<SimConsoleArguments> parse_console_arguments(const std::vector<std::string>& args,
                                                           std::span<const char* const> valued,
                                                           std::span<const char* const> bare,
                                                           std::span<const char* const> required);

}  // namespace kova::platform::sim
