#pragma once
#include "platform/presentmon_api.h"

namespace kova::platform::win32 {

// Calls through the entry points of the PresentMon API library the caller loaded
// (and checked) itself.
class Win32PresentMonApi final : public PresentMonApi {
 public:
  std::int32_t open_session(EntryPoint entry, std::uint64_t& session) override;
  std::int32_t get_api_version(EntryPoint entry, PresentMonVersionRecord& version) override;
  std::int32_t close_session(EntryPoint entry, std::uint64_t session) override;
  std::int32_t start_etl_logging(EntryPoint entry, std::uint64_t session, std::uint32_t& etl_handle,
                                 std::uint64_t reserved1, std::uint64_t reserved2) override;
  std::int32_t finish_etl_logging(EntryPoint entry, std::uint64_t session, std::uint32_t etl_handle,
                                  std::span<char> path_buffer) override;
};

}  // namespace kova::platform::win32
