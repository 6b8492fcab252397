/*
 * Builds the consumer's record and runs it; ProcessTrace blocks its thread until the session ends,
 * and only then is the handle closed.
 */
#include "measure/trace/trace_consumer.h"

namespace kova::measure {

platform::TraceLogfile real_time_logfile(std::u16string_view session_name, platform::EventRecordCallback callback) {
  return {std::u16string(session_name), kRealTimeRawRecordMode, std::move(callback)};
}

void etw_process_trace_thread(platform::EventTracing& tracing, std::uint64_t trace_handle) {
  (void)tracing.process_trace(trace_handle);
  (void)tracing.close_trace(trace_handle);
}

}  // namespace kova::measure
