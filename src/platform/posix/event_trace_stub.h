#pragma once
// Event tracing where the host has none: every call answers ERROR_NOT_SUPPORTED and
// no trace opens.
#include "platform/event_trace.h"

namespace kova::platform::posix {

class UnsupportedEventTracing final : public EventTracing {
 public:
  std::uint32_t start_trace(std::uint64_t& session_handle, std::u16string_view name,
                            std::span<std::uint8_t> properties) override;
  std::uint32_t control_trace(std::uint64_t session_handle, std::u16string_view name,
                              std::span<std::uint8_t> properties, std::uint32_t control_code) override;
  std::uint64_t open_trace(const TraceLogfile& logfile) override;
  std::uint32_t process_trace(std::uint64_t trace_handle) override;
  std::uint32_t close_trace(std::uint64_t trace_handle) override;
};

}  // namespace kova::platform::posix
