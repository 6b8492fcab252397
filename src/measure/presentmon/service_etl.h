#pragma once
// A short ETL log of the PresentMon Shared Service for the long-frame diagnostic:
// the service's API library loaded for the call, one session, the service logging
// for the requested seconds with enlarged trace buffers, and the file it wrote
// moved into the diagnostic folder as "diagnostic-{nanos}.etl". Blocks its thread
// for the recording.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/libraries.h"

namespace kova::platform {
struct Platform;
class FileSystem;
}  // namespace kova::platform

namespace kova::measure {

// pmFinishEtlLogging's path buffer, MAX_PATH + 1.
inline constexpr std::size_t kEtlPathBufferSize = 261;
// An EVENT_TRACE_PROPERTIES block with room for both names at their longest (1024
// UTF-16 units each, with their zero): the session's at 120, its log file's after it.
inline constexpr std::size_t kEtlSessionBlockSize = 120 + 2 * 2 * 1025;

// The two logging entry points of the loaded library.
struct EtlLoggingEntries {
  platform::EntryPoint start;
  platform::EntryPoint finish;
};

// The full path of the diagnostic ETL file in `folder`, or one message.
Result<std::string> capture_service_etl(platform::Platform& platform, const std::string& folder,
                                        std::uint8_t seconds);

// With the session open: the path of the moved ETL file, or one message. A started
// log is finished on every path.
Result<std::string> record_presentmon_service_etl(platform::Platform& platform,
                                                  std::uint64_t session,
                                                  const EtlLoggingEntries& entries,
                                                  const std::string& folder, std::uint8_t seconds);

// Renames the service's file over the target, else copies it and deletes the source
// (a source that will not go takes the copy with it).
Result<void> move_presentmon_etl_to_temp(platform::FileSystem& files, const std::string& source,
                                         const std::string& target);

// "PMService_ETL_{handle}": the ETW session the service logs under.
std::string service_etl_session_name(std::uint32_t etl_handle);

// The block that queries the service's session by name (the name cut at 1024 units).
std::vector<std::uint8_t> etl_session_query_block(std::u16string_view session_name);

// The update made from what the query read: the session's own properties with the
// buffer ceiling raised to 1024 (a higher one stays) and no log file name (an update
// naming the file the session already writes is refused). An update takes the
// ceiling, the flush time and the real-time switch from the block, and leaves the
// buffer size and floor as they are, so the queried mode keeps real-time delivery on.
std::vector<std::uint8_t> etl_buffer_enlargement_block(std::span<const std::uint8_t> queried);

}  // namespace kova::measure
