/*
 * Turns a recorded trace into a CSV of one process's frames. run_offline_console checks the
 * arguments, opens the simulated host, reads the recording and picks out the presents of the
 * requested pid. header_line and row_of each build one half of the same table, so their column
 * order has to change together. The CSV is gathered in memory and written in a single call at the
 * end.
 */
#include "platform/sim/presentmon/sim_presentmon_offline.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/sim/presentmon/sim_etl_recording.h"
#include "platform/sim/sim_host.h"
#include "platform/sim/presentmon/sim_presentmon_console.h"
#include "platform/sim/processes/sim_process_model.h"

namespace kova::platform::sim {
namespace {

const char* const kOfflineValued[] = {"--etl_file", "--process_id", "--output_file"};
const char* const kOfflineFlags[] = {"--track_etw_status", "--no_console_stats", "--no_track_input",
                              "--v2_metrics", "--qpc_time"};

// The v2 metric columns after the frame start, unprefixed or with "Ms".
const char* const kMetricNames[] = {"FrameTime",  "CPUBusy",        "CPUWait",
                                    "GPULatency", "GPUTime",        "GPUBusy",
                                    "GPUWait",    "DisplayLatency", "DisplayedTime"};
const char* const kMsMetricNames[] = {"MsBetweenPresents", "MsCPUBusy",        "MsCPUWait",
                                      "MsGPULatency",      "MsGPUTime",        "MsGPUBusy",
                                      "MsGPUWait",         "MsDisplayLatency", "MsDisplayedTime"};

// Looks at the first two components only: {1, 10} and {2, 2} give true, {2, 3} gives false. A
// version with fewer than two components gets the unprefixed names.
bool writes_ms_names(const std::vector<std::uint64_t>& version) {
  if (version.size() < 2) return false;
  return version[0] < 2 || (version[0] == 2 && version[1] < 3);
}

// Nine fixed columns, the frame start, then nine metrics. Both name tables follow the order in
// which row_of prints the values; a reordering on one side would put numbers under the wrong names
// without any error.
std::string header_line(bool ms_names, bool qpc_time) {
  std::string line =
      "Application,ProcessID,SwapChainAddress,PresentRuntime,SyncInterval,PresentFlags,"
      "AllowsTearing,PresentMode,"
      "FrameType,";
  line += qpc_time ? "CPUStartQPC" : "CPUStartTime";
  for (const char* name : ms_names ? kMsMetricNames : kMetricNames) line += std::string(",") + name;
  return line + "\n";
}

// Running processes are searched before exited ones, so a target that has ended still gets its
// name, and a pid found in both lists takes the running one's.
std::string application_of(SimMachine& machine, std::uint32_t pid) {
  return machine.with_state(MachineArea::processes, [&](const MachineState& s) {
    for (const auto* list : {&s.processes, &s.exited_processes})
      for (const SimProcess& p : *list)
        if (p.pid == pid) return p.exe_name;
    return std::string("<unknown>");
  });
}

std::string row_of(const std::string& application, const SimEtlPresent& p, bool qpc_time,
                   std::uint64_t first_qpc, std::int64_t frequency) {
  char start[64];
  if (qpc_time) {
    std::snprintf(start, sizeof start, "%" PRIu64, p.cpu_start_qpc);
  } else {
    // The subtraction is unsigned, so first_qpc must not be later than this start or the time
    // wraps to a huge value. With a frequency of 10,000,000, a start 166,667 ticks after the first
    // prints as 16.666700.
    const double ms =
        static_cast<double>(p.cpu_start_qpc - first_qpc) * 1000 / static_cast<double>(frequency);
    std::snprintf(start, sizeof start, "%.6f", ms);
  }
  char metrics[512];
  // The last value, under the displayed time column, is the frame time again.
  std::snprintf(metrics, sizeof metrics, "%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f", p.frame_ms,
                p.cpu_busy_ms, p.cpu_wait_ms, p.gpu_latency_ms, p.gpu_time_ms, p.gpu_busy_ms,
                p.gpu_wait_ms, p.display_latency_ms, p.frame_ms);
  return application + "," + std::to_string(p.pid) + ",0x0000021A5C3E4F10,DXGI,0,0,1," +
         p.present_mode + ",Application," + start + "," + metrics + "\n";
}

}  // namespace

// Returns 2 for arguments it rejects, 1 when the host or the recording cannot be opened or read, 4
// when the CSV cannot be written, and 0 otherwise; an early fault of the image supplies its own
// code.
int run_offline_console(const std::vector<std::string>& args) {
  const char* const required[] = {"--etl_file", "--process_id", "--output_file"};
  auto parsed = parse_console_arguments(args, kOfflineValued, kOfflineFlags, required);
  if (!parsed) return 2;
  auto& [values, flags] = *parsed;
  if (!flags["--v2_metrics"]) {
    write_stderr("error: an --etl_file capture is written with --v2_metrics only\n");
    return 2;
  }

  auto host = SimHost::open_from_process_environment();
  if (!host) {
    write_stderr("error: " + host.error().message + "\n");
    return 1;
  }
  Platform& platform = (*host)->platform();
  const ConsoleImageResources image = console_image_resources(platform);
  if (auto code = early_fault_exit(image.faults)) return *code;

  const std::string& etl = values["--etl_file"];
  auto bytes = platform.files.read_file(etl);
  if (!bytes) {
    write_stderr("error: failed to open the ETL file " + etl + "\n");
    return 1;
  }
  auto recording = read_etl_recording(*bytes);
  if (!recording) {
    write_stderr("error: " + etl + " is not an ETL file this console can read (" +
                 recording.error().message + ")\n");
    return 1;
  }
  if (flags["--track_etw_status"]) {
    if (recording->events_lost > 0)
      write_stderr("ETW events were lost: " + std::to_string(recording->events_lost) + "\n");
    if (recording->buffers_lost > 0)
      write_stderr("ETW buffers were lost: " + std::to_string(recording->buffers_lost) + "\n");
  }
  // Tested after the loss messages, so this fault still reports lost events but ends with success
  // and no file.
  if (image.faults.find("no_csv")) return 0;

  const auto pid =
      static_cast<std::uint32_t>(std::strtoul(values["--process_id"].c_str(), nullptr, 10));
  const bool qpc_time = flags["--qpc_time"];
  std::string csv = console_csv_start(image.version) + header_line(writes_ms_names(image.version), qpc_time);
  if (!image.faults.find("header_only")) {
    const std::string application = application_of((*host)->machine(), pid);
    std::optional<std::uint64_t> first;
    for (const SimEtlPresent& p : recording->presents) {
      if (p.pid != pid) continue;
      // Time zero is the target's own first present; presents of other processes before it do not
      // count.
      if (!first) first = p.cpu_start_qpc;
      csv += row_of(application, p, qpc_time, *first, recording->frequency);
    }
  }
  if (auto written = platform.files.write_whole(values["--output_file"], csv); !written) {
    write_stderr("error: cannot write " + values["--output_file"] + "\n");
    return 4;
  }
  return 0;
}

}  // namespace kova::platform::sim
