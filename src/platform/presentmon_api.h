#pragma once
// Calls into the entry points of a loaded PresentMon API library (resolved through
// Libraries): the session open, close and API version calls. Statuses are the
// library's own signed codes, 0 meaning success.
#include <array>
#include <cstdint>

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
};

}  // namespace kova::platform
