#include "platform/win32/event_trace/win32_event_tracing.h"

#include <windows.h>

#include <evntrace.h>
#include <evntcons.h>

#include <string>

#include "platform/win32/guid_fields.h"

namespace kova::platform::win32 {
namespace {

std::wstring wide_name(std::u16string_view name) { return std::wstring(name.begin(), name.end()); }

EVENT_TRACE_PROPERTIES* properties_of(std::span<std::uint8_t> block) {
  return block.size() >= sizeof(EVENT_TRACE_PROPERTIES) ? reinterpret_cast<EVENT_TRACE_PROPERTIES*>(block.data())
                                                        : nullptr;
}

void WINAPI deliver(PEVENT_RECORD record) {
  const auto* callback = static_cast<const EventRecordCallback*>(record->UserContext);
  if (!callback || !*callback) return;
  EventRecord out;
  const EVENT_HEADER& header = record->EventHeader;
  out.provider = to_platform_guid(header.ProviderId);
  out.opcode = header.EventDescriptor.Opcode;
  out.version = header.EventDescriptor.Version;
  out.flags = header.Flags;
  out.process_id = header.ProcessId;
  out.thread_id = header.ThreadId;
  out.timestamp = header.TimeStamp.QuadPart;
  out.user_data = {static_cast<const std::uint8_t*>(record->UserData), record->UserDataLength};
  (*callback)(out);
}

}  // namespace

std::uint32_t Win32EventTracing::start_trace(std::uint64_t& session_handle, std::u16string_view name,
                                             std::span<std::uint8_t> properties) {
  EVENT_TRACE_PROPERTIES* block = properties_of(properties);
  if (!block) return ERROR_BAD_LENGTH;
  TRACEHANDLE handle = 0;
  const ULONG status = StartTraceW(&handle, wide_name(name).c_str(), block);
  if (status == ERROR_SUCCESS) session_handle = handle;
  return status;
}

std::uint32_t Win32EventTracing::control_trace(std::uint64_t session_handle, std::u16string_view name,
                                               std::span<std::uint8_t> properties, std::uint32_t control_code) {
  EVENT_TRACE_PROPERTIES* block = properties_of(properties);
  if (!block) return ERROR_BAD_LENGTH;
  const std::wstring session_name = wide_name(name);
  return ControlTraceW(session_handle, session_handle ? nullptr : session_name.c_str(), block, control_code);
}

std::uint64_t Win32EventTracing::open_trace(const TraceLogfile& logfile) {
  auto callback = std::make_unique<EventRecordCallback>(logfile.event_record_callback);
  std::wstring logger = wide_name(logfile.logger_name);
  EVENT_TRACE_LOGFILEW native{};
  native.LoggerName = logger.data();
  native.ProcessTraceMode = logfile.process_trace_mode;
  native.EventRecordCallback = deliver;
  native.Context = callback.get();
  const TRACEHANDLE handle = OpenTraceW(&native);
  if (handle == INVALID_PROCESSTRACE_HANDLE) return kInvalidProcessTraceHandle;
  std::lock_guard lock(mutex_);
  callbacks_[handle] = std::move(callback);
  return handle;
}

std::uint32_t Win32EventTracing::process_trace(std::uint64_t trace_handle) {
  TRACEHANDLE handle = trace_handle;
  return ProcessTrace(&handle, 1, nullptr, nullptr);
}

std::uint32_t Win32EventTracing::close_trace(std::uint64_t trace_handle) {
  const ULONG status = CloseTrace(trace_handle);
  // With ERROR_CTX_CLOSE_PENDING a ProcessTrace on another thread still delivers what
  // was buffered: its callback stays until this object goes.
  if (status == ERROR_SUCCESS) {
    std::lock_guard lock(mutex_);
    callbacks_.erase(trace_handle);
  }
  return status;
}

}  // namespace kova::platform::win32
