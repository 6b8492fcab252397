#pragma once
// The consumer side both kernel traces share: the consumer record of a real-time
// session with raw time stamps, and the thread body that runs ProcessTrace and then
// CloseTrace on it.
#include <cstdint>
#include <string_view>

#include "platform/event_trace.h"

namespace kova::measure {

// Event-record callback, raw time stamps, real time.
inline constexpr std::uint32_t kRealTimeRawRecordMode = platform::kProcessTraceModeEventRecord |
                                                        platform::kProcessTraceModeRawTimestamp |
                                                        platform::kProcessTraceModeRealTime;

platform::TraceLogfile real_time_logfile(std::u16string_view session_name, platform::EventRecordCallback callback);

// Both results are ignored: the trace's state holds what was delivered.
void etw_process_trace_thread(platform::EventTracing& tracing, std::uint64_t trace_handle);

}  // namespace kova::measure
