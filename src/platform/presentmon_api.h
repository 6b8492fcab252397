#pragma once
// Calls into the entry points of a loaded PresentMon API library (resolved through
// Libraries): the session open, close and API version calls, and the service's ETL
// logging. Statuses are the library's own signed codes, 0 meaning success.
#include <array>
#include <cstdint>
#include <span>

#include "platform/libraries.h"

namespace kova::platform {

// PM_VERSION as the library fills it: major, minor and patch as unsigned 16-bit
// values first, the rest the library's own.
struct PresentMonVersionRecord {
  std::array<std::uint8_t, 40> bytes{};
};

class PresentMonApi {
 public:
  virtual ~PresentMonApi() = default;
  // pmOpenSession(&session).
  virtual std::int32_t open_session(EntryPoint entry, std::uint64_t& session) = 0;
  // pmGetApiVersion(&version).
  virtual std::int32_t get_api_version(EntryPoint entry, PresentMonVersionRecord& version) = 0;
  // pmCloseSession(session).
  virtual std::int32_t close_session(EntryPoint entry, std::uint64_t session) = 0;
  // pmStartEtlLogging(session, &etl_handle, reserved1, reserved2): the service starts
  // an ETW session "PMService_ETL_{etl_handle}" that logs presents to a file.
  virtual std::int32_t start_etl_logging(EntryPoint entry, std::uint64_t session, std::uint32_t& etl_handle,
                                         std::uint64_t reserved1, std::uint64_t reserved2) = 0;
  // pmFinishEtlLogging(session, etl_handle, buffer, buffer.size()): the service ends
  // the log and writes the NUL-terminated path of the file it wrote into `buffer`.
  virtual std::int32_t finish_etl_logging(EntryPoint entry, std::uint64_t session, std::uint32_t etl_handle,
                                          std::span<char> path_buffer) = 0;
};

}  // namespace kova::platform
