#pragma once
// The PresentMon Shared Service's ETL logging on the simulated machine. A log is an
// ETW session of the service's own, "PMService_ETL_{handle}", open on the machine
// while it runs (so any process finds it by name and may update it); its end stops
// the session and writes the recording (sim_etl_recording.h) into the service's
// folder: the presents of every process with a frame model between the start and
// the end, stamped on the machine's performance counter, with the session's lost
// events and buffers.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/files.h"
#include "platform/sim/presentmon/sim_etl_recording.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

std::string service_etl_session_name(std::uint32_t etl_handle);

// Opens the log's session for the client process `client_pid` on its session
// `client_session` with the service; its handle. The log lasts until it is finished,
// its client's session is closed or the client ends (the machine ends it then): either
// of the last two cancels it, and no file is written.
std::uint32_t start_service_etl(SimMachine& machine, std::uint32_t client_pid, std::uint64_t client_session);

// Closes the client's session with the service: every log it started and did not
// finish is cancelled.
void close_service_session(SimMachine& machine, std::uint32_t client_pid, std::uint64_t client_session);

// Stops the log's session and writes its recording as `folder`/"PMService_ETL_{handle}.etl";
// the file's path. nullopt when no log of that handle runs.
std::optional<Result<std::string>> finish_service_etl(SimMachine& machine, FileSystem& files,
                                                      const std::string& folder,
                                                      std::uint32_t etl_handle);

// The presents of the machine's frame models presented within the counter range
// [from_qpc, to_qpc], in the order of their CPU starts.
SimEtlRecording record_frame_models(SimMachine& machine, std::int64_t from_qpc,
                                    std::int64_t to_qpc);

}  // namespace kova::platform::sim
