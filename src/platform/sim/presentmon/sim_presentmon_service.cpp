#include "platform/sim/presentmon/sim_presentmon_service.h"

#include <algorithm>
#include <limits>

#include "platform/event_trace.h"
#include "platform/sim/timing/sim_counter_map.h"
#include "platform/sim/presentmon/sim_presentmon_console.h"
#include "platform/sim/trace/sim_stutter_causes.h"

namespace kova::platform::sim {
namespace {

// The service's own session before anyone enlarges it: ETW's default buffers, written
// to its file and delivered in real time to the service's own consumer.
constexpr std::uint32_t kServiceBufferKb = 64;
constexpr std::uint32_t kServiceMinimumBuffers = 4;
constexpr std::uint32_t kServiceMaximumBuffers = 32;
constexpr std::uint32_t kServiceLogFileMode = 0x1 /* sequential file */ | trace_properties::kRealTimeMode;
constexpr const char* kPresentMode = "Hardware: Independent Flip";

// A frame's stages as a steadily rendering game splits them: the CPU works a little
// over half of the frame and waits the rest; the GPU starts a fifth in and is busy
// for most of it; the display follows the GPU.
SimEtlPresent staged_present(std::uint32_t pid, std::uint64_t cpu_start_qpc, double frame_ms) {
  SimEtlPresent p;
  p.pid = pid;
  p.cpu_start_qpc = cpu_start_qpc;
  p.frame_ms = frame_ms;
  p.cpu_busy_ms = frame_ms * 0.55;
  p.cpu_wait_ms = frame_ms - p.cpu_busy_ms;
  p.gpu_latency_ms = frame_ms * 0.18;
  p.gpu_busy_ms = frame_ms * 0.72;
  p.gpu_wait_ms = frame_ms - p.gpu_busy_ms;
  p.gpu_time_ms = p.gpu_busy_ms + p.gpu_wait_ms;
  p.display_latency_ms = p.gpu_latency_ms + p.gpu_time_ms + 1.0;
  p.present_mode = kPresentMode;
  return p;
}

void shape_by_cause(SimEtlPresent& present, const SimStutter& stutter, double steady_frame_ms);

void add_presents(const SimProcess& p, const SimCounterMap& map, std::int64_t from_qpc,
                  std::int64_t to_qpc, std::vector<SimEtlPresent>& out) {
  if (!p.frames) return;
  double from = std::max(0.0, map.process_ms_at(p.creation_filetime, from_qpc));
  double to = map.process_ms_at(p.creation_filetime, to_qpc);
  if (p.exit_filetime != 0)
    to = std::min(
        to,
        (static_cast<double>(p.exit_filetime) - static_cast<double>(p.creation_filetime)) / 10'000);
  if (to < from) return;
  for (const SimPresent& present : sim_presents(*p.frames, from, to)) {
    const double cpu_start_ms = present.at_ms - present.between_ms;
    SimEtlPresent staged =
        staged_present(p.pid, map.qpc_at(p.creation_filetime, cpu_start_ms), present.between_ms);
    if (present.stutter) shape_by_cause(staged, *present.stutter, p.frames->frame_ms);
    out.push_back(std::move(staged));
  }
}

}  // namespace

std::string service_etl_session_name(std::uint32_t etl_handle) {
  return "PMService_ETL_" + std::to_string(etl_handle);
}

std::uint32_t start_service_etl(SimMachine& machine, std::uint32_t client_pid, std::uint64_t client_session) {
  const SimCounterMap map = sim_counter_map(machine);
  std::uint32_t etl_handle = 0;
  machine.mutate(MachineArea::traces, [&](MachineState& s) {
    auto& t = s.traces;
    SimTraceSession session;
    session.handle = t.next_handle++;
    etl_handle = static_cast<std::uint32_t>(session.handle);
    session.name = service_etl_session_name(etl_handle);
    session.log_file_mode = kServiceLogFileMode;
    session.buffer_size_kb = kServiceBufferKb;
    session.minimum_buffers = kServiceMinimumBuffers;
    session.maximum_buffers = kServiceMaximumBuffers;
    session.start_qpc = map.now_qpc;
    session.client_pid = client_pid;
    session.client_session = client_session;
    t.sessions.push_back(std::move(session));
  });
  return etl_handle;
}

void close_service_session(SimMachine& machine, std::uint32_t client_pid, std::uint64_t client_session) {
  machine.mutate(MachineArea::traces, [&](MachineState& s) {
    std::erase_if(s.traces.sessions, [&](const SimTraceSession& x) {
      return x.client_pid == client_pid && x.client_session == client_session;
    });
  });
}

std::optional<Result<std::string>> finish_service_etl(SimMachine& machine, FileSystem& files,
                                                      const std::string& folder,
                                                      std::uint32_t etl_handle) {
  const std::string name = service_etl_session_name(etl_handle);
  const std::int64_t frequency = machine.with_state(
      MachineArea::timer, [](const MachineState& s) { return s.timer.counter_frequency; });
  const std::int64_t stop_qpc = sim_counter_now(machine, frequency);
  std::optional<SimTraceSession> ended;
  machine.mutate(MachineArea::traces, [&](MachineState& s) {
    auto& sessions = s.traces.sessions;
    auto it = std::ranges::find(sessions, name, &SimTraceSession::name);
    if (it == sessions.end()) return;
    ended = *it;
    sessions.erase(it);
  });
  if (!ended) return std::nullopt;
  SimEtlRecording recording = record_frame_models(machine, ended->start_qpc, stop_qpc);
  recording.events_lost = ended->events_lost;
  recording.buffers_lost = ended->buffers_lost;
  (void)files.create_directory(folder);
  const std::string path = folder + "/" + name + ".etl";
  const std::string text = write_etl_recording(recording);
  if (auto written = files.write_whole(path, text); !written)
    return Result<std::string>(fail("the service could not write " + path));
  return Result<std::string>(path);
}

SimEtlRecording record_frame_models(SimMachine& machine, std::int64_t from_qpc,
                                    std::int64_t to_qpc) {
  const SimCounterMap map = sim_counter_map(machine);
  SimEtlRecording recording;
  recording.frequency = map.frequency;
  machine.with_state(MachineArea::processes, [&](const MachineState& s) {
    for (const auto* list : {&s.processes, &s.exited_processes})
      for (const SimProcess& p : *list) add_presents(p, map, from_qpc, to_qpc, recording.presents);
  });
  std::ranges::stable_sort(recording.presents, {}, &SimEtlPresent::cpu_start_qpc);
  return recording;
}

namespace {

// A stutter's late frame as its cause leaves its stages. The GPU working the whole
// frame keeps it busy throughout, and the CPU waits on it. A cause on the CPU side
// (a DPC storm, ready waits, a read burst) leaves the CPU waiting for most of the
// frame while the GPU does a steady frame's work and starts it late.
void shape_by_cause(SimEtlPresent& present, const SimStutter& stutter, double steady_frame_ms) {
  const SimStutterCauseKind kind = stutter_cause(stutter.cause).kind;
  if (kind == SimStutterCauseKind::none) return;
  const double frame = present.frame_ms;
  const SimEtlPresent steady = staged_present(present.pid, present.cpu_start_qpc, std::min(steady_frame_ms, frame));
  present.cpu_busy_ms = steady.cpu_busy_ms;
  present.cpu_wait_ms = frame - present.cpu_busy_ms;
  if (kind == SimStutterCauseKind::gpu) {
    present.gpu_latency_ms = steady.gpu_latency_ms;
    present.gpu_busy_ms = frame - steady.gpu_latency_ms;
    present.gpu_wait_ms = 0;
  } else {
    present.gpu_latency_ms = frame - steady.gpu_busy_ms - steady.gpu_wait_ms;
    present.gpu_busy_ms = steady.gpu_busy_ms;
    present.gpu_wait_ms = steady.gpu_wait_ms;
  }
  present.gpu_time_ms = present.gpu_busy_ms + present.gpu_wait_ms;
  present.display_latency_ms = present.gpu_latency_ms + present.gpu_time_ms + 1.0;
}

}  // namespace

}  // namespace kova::platform::sim
