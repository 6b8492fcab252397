/*
 * Answers every event tracing call with a fixed failure and keeps no state.
 */
#include "platform/posix/event_trace_stub.h"

#include "platform/sys_error.h"

namespace kova::platform::posix {

std::uint32_t UnsupportedEventTracing::start_trace(std::uint64_t& session_handle, std::u16string_view,
                                                   std::span<std::uint8_t>) {
  // Cleared so the caller is not left with an old handle value.
  session_handle = 0;
  return win32::kNotSupported;
}

std::uint32_t UnsupportedEventTracing::control_trace(std::uint64_t, std::u16string_view, std::span<std::uint8_t>,
                                                     std::uint32_t) {
  return win32::kNotSupported;
}

// Returns a handle, not a status, so failure is told by the invalid handle value.
std::uint64_t UnsupportedEventTracing::open_trace(const TraceLogfile&) { return kInvalidProcessTraceHandle; }

// open_trace hands out no valid handle, so any handle is refused.
std::uint32_t UnsupportedEventTracing::process_trace(std::uint64_t) { return win32::kInvalidHandle; }

std::uint32_t UnsupportedEventTracing::close_trace(std::uint64_t) { return win32::kInvalidHandle; }

}  // namespace kova::platform::posix
