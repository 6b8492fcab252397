#pragma once
// What the machine's event tracing holds: the trace sessions that run (machine-wide,
// one per name, outliving the process that started them, as Windows keeps them until
// stopped), the last stops, a replay armed for the next session, and the kernel
// drivers whose images and interrupt routines the kernel reports.
#include <cstdint>
#include <string>
#include <vector>

namespace kova::platform::sim {

struct SimTraceSession {
  std::string name;
  std::uint64_t handle = 0;
  std::uint32_t owner_pid = 0;
  bool kernel = false;
  std::uint32_t enable_flags = 0;
  std::uint32_t log_file_mode = 0;
  std::uint32_t buffer_size_kb = 0;
  std::uint32_t minimum_buffers = 0;
  std::uint32_t maximum_buffers = 0;
  std::uint32_t client_context = 0;
  // Performance-counter ticks when it started.
  std::int64_t start_qpc = 0;
  std::uint32_t events_lost = 0;
  // The replay (".kevt" text) it plays instead of the machine's own activity.
  std::string replay;
  // Buffers the session could not write (a log file session counts them apart).
  std::uint32_t buffers_lost = 0;
  // A log a service runs for a client ends with the client's session: the client
  // process (0: a session no process end touches) and its session with the service.
  std::uint32_t client_pid = 0;
  std::uint64_t client_session = 0;

  bool operator==(const SimTraceSession&) const = default;
};

// A session that stopped, kept a while so that its consumer delivers up to the stop.
struct SimTraceStop {
  std::uint64_t handle = 0;
  std::int64_t stop_qpc = 0;

  bool operator==(const SimTraceStop&) const = default;
};

// A kernel driver: its image and how often its routines run, how long (µs).
struct SimKernelDriver {
  std::string path;  // \SystemRoot\System32\drivers\storport.sys
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  double dpc_per_s = 0;
  double dpc_us = 0;
  double isr_per_s = 0;
  double isr_us = 0;
  // Its interrupts are message-signalled.
  bool msi = false;

  bool operator==(const SimKernelDriver&) const = default;
};

struct SimTraceState {
  std::vector<SimTraceSession> sessions;
  std::vector<SimTraceStop> stops;
  std::uint64_t next_handle = 0x20;
  // Played by the next session that starts, then cleared.
  std::string armed_replay;
  std::vector<SimKernelDriver> drivers;

  bool operator==(const SimTraceState&) const = default;
};

}  // namespace kova::platform::sim
