#pragma once
// Event tracing on the simulated machine. Sessions are the machine's: one per name,
// the name's case aside, for every process on it (a second start of a name is
// ERROR_ALREADY_EXISTS), kernel
// sessions only for an elevated process (ERROR_ACCESS_DENIED), and a session stays
// until it is stopped, also when the process that started it has ended. Property
// blocks are read as Windows reads them: the structure's size, the name offsets, the
// traced-GUID flag, the mode. A real-time consumer of a session gets, on the thread
// that runs ProcessTrace, each event as the machine's clock passes its stamp, and
// every event up to the stop once the session stops; then ProcessTrace returns.
// What a session delivers is the replay armed for it (sim_trace_replay.h) or else
// the machine's own activity (sim_trace_ambient.h). Every call can be failed through
// the fault plan under its Windows name.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "core/result.h"
#include "json/value.h"
#include "platform/event_trace.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

inline constexpr std::uint32_t kErrorWmiInstanceNotFound = 4201;
inline constexpr std::uint32_t kErrorBadLength = 24;

class SimEventTracing final : public EventTracing {
 public:
  explicit SimEventTracing(SimMachine& machine) : machine_(machine) {}

  std::uint32_t start_trace(std::uint64_t& session_handle, std::u16string_view name,
                            std::span<std::uint8_t> properties) override;
  std::uint32_t control_trace(std::uint64_t session_handle, std::u16string_view name,
                              std::span<std::uint8_t> properties, std::uint32_t control_code) override;
  std::uint64_t open_trace(const TraceLogfile& logfile) override;
  std::uint32_t process_trace(std::uint64_t trace_handle) override;
  std::uint32_t close_trace(std::uint64_t trace_handle) override;

 private:
  struct Consumer {
    // The session as it stood when the consumer opened it.
    SimTraceSession session;
    EventRecordCallback callback;
    bool closed = false;
    bool processing = false;
  };
  std::int64_t now_qpc();
  // The stop of the consumer's session: its stamp, or nullopt while it runs.
  std::optional<std::int64_t> stop_of(std::uint64_t session_handle);

  SimMachine& machine_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Consumer> consumers_;
  std::uint64_t next_trace_handle_ = 0x1000;
};

// The control's "etw" op: {"replay": kevt text} arms a replay for the next session
// that starts; {"session": name, "events_lost": n, "buffers_lost": m} makes a running
// session lose n more events and m more buffers (either may be left out).
Result<json::Value> apply_trace_request(SimMachine& machine, const json::Value& request);

}  // namespace kova::platform::sim
