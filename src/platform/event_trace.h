#pragma once
// Event Tracing for Windows as a controller and a real-time consumer see it:
// StartTraceW, ControlTraceW, OpenTraceW with an event-record callback,
// ProcessTrace and CloseTrace. Property blocks are EVENT_TRACE_PROPERTIES byte
// buffers the caller builds (the name areas follow the structure); the callback gets
// each EVENT_RECORD's header fields and its user data, which the caller decodes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/guid.h"

namespace kova::platform {

// EVENT_TRACE_PROPERTIES: where its fields lie in a property block.
namespace trace_properties {
inline constexpr std::size_t kStructureSize = 120;
inline constexpr std::size_t kWnodeBufferSize = 0;
inline constexpr std::size_t kWnodeGuid = 24;
inline constexpr std::size_t kWnodeClientContext = 40;
inline constexpr std::size_t kWnodeFlags = 44;
inline constexpr std::size_t kBufferSize = 48;
inline constexpr std::size_t kMinimumBuffers = 52;
inline constexpr std::size_t kMaximumBuffers = 56;
inline constexpr std::size_t kLogFileMode = 64;
inline constexpr std::size_t kFlushTimer = 68;
inline constexpr std::size_t kEnableFlags = 72;
inline constexpr std::size_t kEventsLost = 88;
inline constexpr std::size_t kLogFileNameOffset = 112;
inline constexpr std::size_t kLoggerNameOffset = 116;

inline constexpr std::uint32_t kWnodeFlagTracedGuid = 0x20000;
inline constexpr std::uint32_t kClientContextQpc = 1;
inline constexpr std::uint32_t kRealTimeMode = 0x100;
inline constexpr std::uint32_t kSystemLoggerMode = 0x2000000;
}  // namespace trace_properties

// EVENT_TRACE_FLAG_* of a kernel session.
namespace kernel_flags {
inline constexpr std::uint32_t kProcess = 0x1;
inline constexpr std::uint32_t kThread = 0x2;
inline constexpr std::uint32_t kImageLoad = 0x4;
inline constexpr std::uint32_t kCswitch = 0x10;
inline constexpr std::uint32_t kDpc = 0x20;
inline constexpr std::uint32_t kInterrupt = 0x40;
inline constexpr std::uint32_t kDispatcher = 0x800;
inline constexpr std::uint32_t kFileIoInit = 0x4000000;
}  // namespace kernel_flags

inline constexpr std::uint32_t kEventTraceControlQuery = 0;
inline constexpr std::uint32_t kEventTraceControlStop = 1;
inline constexpr std::uint32_t kEventTraceControlUpdate = 2;
inline constexpr std::uint64_t kInvalidProcessTraceHandle = 0xFFFFFFFFFFFFFFFFULL;
// ProcessTraceMode bits of EVENT_TRACE_LOGFILEW.
inline constexpr std::uint32_t kProcessTraceModeRealTime = 0x100;
inline constexpr std::uint32_t kProcessTraceModeRawTimestamp = 0x1000;
inline constexpr std::uint32_t kProcessTraceModeEventRecord = 0x10000000;
// EVENT_HEADER_FLAG_32_BIT_HEADER: the event came from a 32-bit provider.
inline constexpr std::uint16_t kEventHeaderFlag32BitHeader = 0x20;

// One EVENT_RECORD as the callback sees it. `user_data` lives only for the call.
struct EventRecord {
  Guid provider;
  std::uint8_t opcode = 0;
  std::uint8_t version = 0;
  std::uint16_t flags = 0;
  std::uint32_t process_id = 0;
  std::uint32_t thread_id = 0;
  // With raw time stamps: performance-counter ticks.
  std::int64_t timestamp = 0;
  std::span<const std::uint8_t> user_data;
};

using EventRecordCallback = std::function<void(const EventRecord&)>;

// EVENT_TRACE_LOGFILEW as a real-time consumer fills it: everything else zero.
struct TraceLogfile {
  std::u16string logger_name;
  std::uint32_t process_trace_mode = 0;
  EventRecordCallback event_record_callback;
};

class EventTracing {
 public:
  virtual ~EventTracing() = default;
  // StartTraceW: a Win32 status; on success `session_handle` is set.
  virtual std::uint32_t start_trace(std::uint64_t& session_handle, std::u16string_view name,
                                    std::span<std::uint8_t> properties) = 0;
  // ControlTraceW on a session named by handle (0: by `name`); the call writes the
  // session's figures (EventsLost among them) back into `properties`.
  virtual std::uint32_t control_trace(std::uint64_t session_handle, std::u16string_view name,
                                      std::span<std::uint8_t> properties, std::uint32_t control_code) = 0;
  // OpenTraceW: kInvalidProcessTraceHandle on failure.
  virtual std::uint64_t open_trace(const TraceLogfile& logfile) = 0;
  // ProcessTrace on one handle with no time window: delivers on the calling thread
  // and returns when the real-time session has stopped.
  virtual std::uint32_t process_trace(std::uint64_t trace_handle) = 0;
  virtual std::uint32_t close_trace(std::uint64_t trace_handle) = 0;
};

}  // namespace kova::platform
