#include "platform/sim/presentmon/sim_presentmon_console.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "platform/sim/sim_host.h"
#include "platform/sim/processes/sim_images.h"
#include "platform/sim/presentmon/sim_presentmon_offline.h"
#include "platform/sim/processes/sim_process_model.h"

namespace kova::platform::sim {
namespace {

// splitmix64: the frame's own draw from the seed.
double unit_draw(std::uint64_t seed, std::int64_t frame) {
  std::uint64_t z = seed * 0x9E3779B97F4A7C15ULL + static_cast<std::uint64_t>(frame) + 0x632BE59BD9B4E019ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) / 9007199254740992.0;
}

double present_of(const SimFrameModel& m, std::int64_t k) {
  return static_cast<double>(k) * m.frame_ms + m.jitter_ms * (2 * unit_draw(m.seed, k) - 1) * 0.5;
}

// The switches that take a value, and those that do not.
const char* const kConsoleValued[] = {"--process_id", "--output_file", "--delay", "--timed", "--session_name"};
const char* const kConsoleFlags[] = {"--terminate_after_timed", "--terminate_on_proc_exit", "--no_console_stats",
                              "--no_track_input", "--no_track_gpu", "--no_track_display", "--v1_metrics"};

std::optional<std::string> fault_text(const json::Value& faults, const char* key) {
  const json::Value* v = faults.find(key);
  return v && v->as_string() ? std::optional<std::string>(*v->as_string()) : std::nullopt;
}

}  // namespace

void write_stderr(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

std::optional<SimConsoleArguments> parse_console_arguments(const std::vector<std::string>& args,
                                                           std::span<const char* const> valued,
                                                           std::span<const char* const> bare,
                                                           std::span<const char* const> required) {
  SimConsoleArguments out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (std::ranges::find(bare, a) != bare.end()) {
      out.flags[a] = true;
    } else if (std::ranges::find(valued, a) != valued.end() && i + 1 < args.size()) {
      out.values[a] = args[++i];
    } else {
      write_stderr("error: unrecognized argument " + a + "\n");
      return std::nullopt;
    }
  }
  for (const char* needed : required)
    if (!out.values.contains(needed)) {
      write_stderr(std::string("error: missing ") + needed + "\n");
      return std::nullopt;
    }
  return out;
}

ConsoleImageResources console_image_resources(Platform& platform) {
  ConsoleImageResources out;
  const char* image_path = std::getenv(kSimImagePathVariable);
  if (!image_path) return out;
  auto bytes = platform.files.read_file(image_path);
  if (!bytes) return out;
  auto image = read_sim_image(*bytes);
  if (!image) return out;
  if (const json::Value* f = image->resources.find("faults")) out.faults = *f;
  if (const json::Value* v = image->resources.find("version"); v && v->as_array())
    for (const json::Value& part : *v->as_array()) out.version.push_back(part.as_u64().value_or(0));
  return out;
}

std::string console_csv_start(const std::vector<std::uint64_t>& version) {
  const bool before_2 = !version.empty() && version[0] < 2;
  return before_2 ? "" : "\xEF\xBB\xBF";
}

std::optional<int> early_fault_exit(const json::Value& faults) {
  if (faults.find("hang")) {
    leave_played_hung_mark();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  // A console that takes a while before it fails, as one that first loads its providers.
  if (const json::Value* delay = faults.find("delay_ms"))
    std::this_thread::sleep_for(std::chrono::milliseconds(delay->as_u64().value_or(0)));
  if (const json::Value* bytes = faults.find("stderr_bytes")) write_stderr(std::string(bytes->as_u64().value_or(0), 'x'));
  if (auto text = fault_text(faults, "stderr")) write_stderr(*text);
  if (const json::Value* code = faults.find("exit_code"))
    return static_cast<int>(static_cast<std::uint32_t>(code->as_u64().value_or(1)));
  return std::nullopt;
}

std::vector<SimPresent> sim_presents(const SimFrameModel& m, double from_ms, double to_ms) {
  std::vector<SimPresent> at;
  if (!(m.frame_ms > 0) || to_ms < from_ms) return {};
  double longest = m.frame_ms;
  for (const auto& s : m.stutters) longest = std::max(longest, s.ms);
  const double start = std::max(0.0, from_ms - 2 * longest - m.frame_ms);
  for (auto k = static_cast<std::int64_t>(std::floor(start / m.frame_ms)); present_of(m, k) <= to_ms; ++k) {
    const double grid = static_cast<double>(k) * m.frame_ms;
    bool dropped = false;
    for (const auto& s : m.stutters) {
      if (!(s.every_s > 0) || !(s.ms > m.frame_ms)) continue;
      const double period = s.every_s * 1000;
      const double boundary = std::floor(grid / period) * period;
      if (boundary <= 0) continue;
      // The last frame before the boundary is followed by one late frame.
      const auto last = static_cast<std::int64_t>(std::ceil(boundary / m.frame_ms)) - 1;
      const double late = present_of(m, last) + s.ms;
      if (k == last + 1) at.push_back({late, 0, &s});
      if (k > last && grid < late + m.frame_ms / 2) dropped = true;
    }
    if (!dropped) at.push_back({present_of(m, k)});
  }
  std::ranges::stable_sort(at, {}, &SimPresent::at_ms);
  std::vector<SimPresent> out;
  for (std::size_t i = 1; i < at.size(); ++i)
    if (at[i].at_ms >= from_ms && at[i].at_ms <= to_ms)
      out.push_back({at[i].at_ms, at[i].at_ms - at[i - 1].at_ms, at[i].stutter});
  return out;
}

namespace {

int run_console(const std::vector<std::string>& args);

}  // namespace

// The exit code as GetExitCodeProcess reads it, whole.
void leave_played_hung_mark() {
  if (const char* file = std::getenv(kSimExitCodeFileVariable); file && *file)
    if (std::FILE* f = std::fopen(file, "w")) {
      std::fputs(kSimHungMark, f);
      std::fclose(f);
    }
}

int leave_played_exit_code(std::uint32_t code) {
  if (const char* file = std::getenv(kSimExitCodeFileVariable); file && *file) {
    if (std::FILE* f = std::fopen(file, "w")) {
      std::fprintf(f, "%u", code);
      std::fclose(f);
    }
  }
  return static_cast<int>(code & 0xFF);
}

int run_sim_presentmon_console(const std::vector<std::string>& args) {
  return leave_played_exit_code(static_cast<std::uint32_t>(run_console(args)));
}

namespace {

// The present log of a process that presents through its own swap chains: the
// newest log of the pid (of that very process when the capture saw it run), once it
// holds every present up to `until` or no more can come (its swap chains are gone,
// the process ended). The presenting process writes it in batches on its own clock,
// so the last batch may take a moment of real time to arrive; a process that is still
// starting (a capture on virtual time can end before its first batch) gets a shorter
// while for its first one.
std::optional<SimPresentLog> settled_present_log(SimMachine& machine, std::uint32_t pid,
                                                 const std::optional<SimProcess>& target, std::uint64_t until) {
  constexpr int kAttempts = 400;
  constexpr int kFirstBatchAttempts = 150;
  std::optional<SimPresentLog> log;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::uint64_t now = machine.clock().precise_filetime();
    bool runs = false;
    log = machine.with_state(MachineArea::processes | MachineArea::graphics,
                             [&](const MachineState& s) -> std::optional<SimPresentLog> {
                               const SimPresentLog* newest = nullptr;
                               for (const auto& l : s.present_logs)
                                 if (l.pid == pid && (!target || l.creation_filetime == target->creation_filetime))
                                   newest = &l;
                               const SimProcess* p = find_running(s, pid, now);
                               const std::uint64_t creation =
                                   newest ? newest->creation_filetime : target ? target->creation_filetime : 0;
                               runs = p && (creation == 0 || p->creation_filetime == creation);
                               if (!newest) return std::nullopt;
                               return *newest;
                             });
    if (!log) {
      if (!runs || attempt >= kFirstBatchAttempts) return log;
    } else if (log->closed || log->through_filetime >= until || !runs) {
      return log;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return log;
}

// The logged presents within [from, to], each with the time since the one before.
std::vector<SimPresent> logged_presents(const SimPresentLog& log, std::uint64_t from, std::uint64_t to) {
  std::vector<SimPresent> out;
  for (std::size_t i = 1; i < log.presents.size(); ++i) {
    const std::uint64_t at = log.presents[i];
    if (at < from || at > to) continue;
    out.push_back({static_cast<double>(at - from) / 10'000, static_cast<double>(at - log.presents[i - 1]) / 10'000});
  }
  return out;
}

// The machine's process that the given id names: its own id, or the id the host
// gave a program of the machine (what the program's starter knows it by). A program
// another one has just started is a process of the machine once it has opened the
// machine; the trace waits a moment for it, as on Windows the process exists from
// its creation. The console's own time passes meanwhile.
std::uint32_t await_target(SimMachine& machine, Clock& clock, std::uint32_t given) {
  // A program still starting is waited for longer (a sanitized child on a loaded
  // machine can take seconds to join) than an id nobody was given.
  constexpr int kAttemptsForAnyId = 250;
  constexpr int kAttemptsForAStartingProgram = 3000;
  for (int attempt = 0; attempt < kAttemptsForAStartingProgram; ++attempt) {
    const std::uint64_t now = clock.precise_filetime();
    bool starting = false;
    const auto found = machine.with_state(MachineArea::processes, [&](const MachineState& s) -> std::uint32_t {
      if (find_running(s, given, now)) return given;
      for (const auto& p : s.processes)
        if (p.host_process && p.host_pid == given && process_runs(p, now)) return p.pid;
      starting = std::ranges::find(s.starting_pids, given) != s.starting_pids.end();
      return 0;
    });
    if (found) return found;
    if (!starting && attempt >= kAttemptsForAnyId) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clock.sleep_for(std::chrono::milliseconds(20));
  }
  return given;
}

std::string ended_process_name(SimMachine& machine, const SimPresentLog& log) {
  return machine.with_state(MachineArea::processes, [&](const MachineState& s) {
    const SimProcess* p = find_instance(s, log.pid, log.creation_filetime);
    return p ? p->exe_name : std::string("<unknown>");
  });
}

// The columns a capture tracks besides the presents themselves.
struct CsvColumns {
  bool display = true;
  bool gpu = true;
};

// What the model gives for a present's other metrics: the render-to-present latency,
// the time until it was displayed and the GPU's busy time.
double render_latency_ms(const SimPresent& p) { return std::min(p.between_ms * 0.6, 15.0); }
double gpu_busy_ms(const SimPresent& p) { return p.between_ms * 0.7; }
constexpr double kInPresentApiMs = 0.05;
constexpr const char* kSwapChain = "0x0000021A5C3E4F10";
constexpr const char* kConsolePresentMode = "Hardware: Independent Flip";

std::string decimal(double value) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%.6f", value);
  return std::string(text, static_cast<std::size_t>(n));
}

// The 2.x console's own columns.
std::string v2_header(const CsvColumns& c) {
  std::string line = "Application,ProcessID,SwapChainAddress,PresentRuntime,SyncInterval,PresentFlags,AllowsTearing,"
                     "PresentMode,TimeInSeconds,MsBetweenPresents";
  if (c.display) line += ",MsBetweenDisplayChange";
  line += ",MsInPresentAPI,MsRenderPresentLatency";
  if (c.display) line += ",MsUntilDisplayed";
  if (c.gpu) line += ",MsGPUBusy";
  return line + "\n";
}

std::string v2_row(const CsvColumns& c, const std::string& application, std::uint32_t pid, const SimPresent& p) {
  const double latency = render_latency_ms(p);
  std::string line = application + "," + std::to_string(pid) + "," + kSwapChain + ",DXGI,0,0,1," + kConsolePresentMode +
                     "," + decimal(p.at_ms / 1000) + "," + decimal(p.between_ms);
  if (c.display) line += "," + decimal(p.between_ms);
  line += "," + decimal(kInPresentApiMs) + "," + decimal(latency);
  if (c.display) line += "," + decimal(latency + 1.0);
  if (c.gpu) line += "," + decimal(gpu_busy_ms(p));
  return line + "\n";
}

// The 1.x columns, which "--v1_metrics" writes: other names and order, a Dropped
// column, the display columns after the presents.
std::string v1_header(const CsvColumns& c) {
  std::string line = "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,Dropped,"
                     "TimeInSeconds,msInPresentAPI,msBetweenPresents";
  if (c.display) line += ",AllowsTearing,PresentMode,msUntilRenderComplete,msUntilDisplayed,msBetweenDisplayChange";
  if (c.gpu) line += ",msUntilRenderStart,msGPUActive";
  return line + "\n";
}

std::string v1_row(const CsvColumns& c, const std::string& application, std::uint32_t pid, const SimPresent& p) {
  const double latency = render_latency_ms(p);
  std::string line = application + "," + std::to_string(pid) + "," + kSwapChain + ",DXGI,0,0,0," +
                     decimal(p.at_ms / 1000) + "," + decimal(kInPresentApiMs) + "," + decimal(p.between_ms);
  if (c.display)
    line += std::string(",1,") + kConsolePresentMode + "," + decimal(latency) + "," + decimal(latency + 1.0) + "," +
            decimal(p.between_ms);
  if (c.gpu) line += "," + decimal(p.between_ms - gpu_busy_ms(p)) + "," + decimal(gpu_busy_ms(p));
  return line + "\n";
}

int run_console(const std::vector<std::string>& args) {
  if (std::ranges::find(args, std::string("--etl_file")) != args.end()) return run_offline_console(args);
  const char* const required[] = {"--process_id", "--output_file"};
  auto parsed = parse_console_arguments(args, kConsoleValued, kConsoleFlags, required);
  if (!parsed) return 2;
  auto& [values, flags] = *parsed;

  auto host = SimHost::open_from_process_environment();
  if (!host) {
    write_stderr("error: " + host.error().message + "\n");
    return 1;
  }
  Platform& platform = (*host)->platform();
  SimMachine& machine = (*host)->machine();
  const ConsoleImageResources image = console_image_resources(platform);
  const json::Value& faults = image.faults;
  if (!machine.self_elevated()) {
    write_stderr("error: access denied; PresentMon requires elevated privilege to trace processes\n");
    return 5;
  }
  // A trace session is named machine-wide; a name in use is refused.
  const std::string session = values.contains("--session_name") ? values["--session_name"] : "PresentMon";
  auto held = platform.pipes.create_mutex("Global\\etw-session-" + session, "");
  if (!held || held->already_existed) {
    write_stderr("error: a trace session named " + session + " is already running\n");
    return 3;
  }

  if (auto code = early_fault_exit(faults)) return *code;

  const auto given_pid = static_cast<std::uint32_t>(std::strtoul(values["--process_id"].c_str(), nullptr, 10));
  const double delay_s = values.contains("--delay") ? std::atof(values["--delay"].c_str()) : 0;
  const double timed_s = values.contains("--timed") ? std::atof(values["--timed"].c_str()) : 0;
  Clock& clock = platform.clock;
  const std::uint32_t pid = await_target(machine, clock, given_pid);
  clock.sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(delay_s * 1000)));
  const std::uint64_t start = clock.precise_filetime();
  // Recorded in steps, so a target that exits ends the recording there.
  std::uint64_t end = start;
  std::optional<SimProcess> target;
  const auto step = std::chrono::milliseconds(250);
  const std::uint64_t until = start + static_cast<std::uint64_t>(timed_s * 10'000'000);
  while (true) {
    const std::uint64_t now = clock.precise_filetime();
    auto running = machine.with_state(MachineArea::processes, [&](const MachineState& s) -> std::optional<SimProcess> {
      const SimProcess* p = find_running(s, pid, now);
      return p ? std::optional<SimProcess>(*p) : std::nullopt;
    });
    if (!running) break;
    if (!target) target = running;
    end = std::min(now, until);
    if (now >= until) break;
    clock.sleep_for(step);
  }

  if (faults.find("no_csv")) return 0;
  const CsvColumns columns{!flags["--no_track_display"], !flags["--no_track_gpu"]};
  const bool v1 = flags["--v1_metrics"];
  std::string csv = console_csv_start(image.version) + (v1 ? v1_header(columns) : v2_header(columns));
  // The presents in the capture, on the capture's timeline (ms since its start).
  std::vector<SimPresent> captured;
  std::string application = target ? target->exe_name : "";
  if (target && target->frames) {
    const double created_ms = static_cast<double>(target->creation_filetime) / 10'000;
    const double from = static_cast<double>(start) / 10'000 - created_ms;
    const double to = static_cast<double>(end) / 10'000 - created_ms;
    for (SimPresent p : sim_presents(*target->frames, from, to)) captured.push_back({p.at_ms - from, p.between_ms});
  } else if (auto log = settled_present_log(machine, pid, target, until)) {
    captured = logged_presents(*log, start, until);
    if (application.empty()) application = ended_process_name(machine, *log);
  }
  if (!faults.find("header_only"))
    for (const SimPresent& p : captured)
      csv += v1 ? v1_row(columns, application, given_pid, p) : v2_row(columns, application, given_pid, p);
  if (auto written = platform.files.write_whole(values["--output_file"], csv); !written) {
    write_stderr("error: cannot write " + values["--output_file"] + "\n");
    return 4;
  }
  return 0;
}

}  // namespace

}  // namespace kova::platform::sim
