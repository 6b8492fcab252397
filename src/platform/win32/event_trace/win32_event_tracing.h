#pragma once
#include <map>
#include <memory>
#include <mutex>

#include "platform/event_trace.h"

namespace kova::platform::win32 {

// ETW sessions and real-time consumers. Each open trace keeps its callback until it
// is closed.
class Win32EventTracing final : public EventTracing {
 public:
  std::uint32_t start_trace(std::uint64_t& session_handle, std::u16string_view name,
                            std::span<std::uint8_t> properties) override;
  std::uint32_t control_trace(std::uint64_t session_handle, std::u16string_view name,
                              std::span<std::uint8_t> properties, std::uint32_t control_code) override;
  std::uint64_t open_trace(const TraceLogfile& logfile) override;
  std::uint32_t process_trace(std::uint64_t trace_handle) override;
  std::uint32_t close_trace(std::uint64_t trace_handle) override;

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, std::unique_ptr<EventRecordCallback>> callbacks_;
};

}  // namespace kova::platform::win32
