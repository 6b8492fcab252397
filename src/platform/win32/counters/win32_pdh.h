#pragma once
#include "platform/pdh.h"

namespace kova::platform::win32 {

// Performance counters through pdh.dll.
class Win32Pdh final : public Pdh {
 public:
  std::uint32_t open_query(PdhQuery& query) override;
  std::uint32_t add_english_counter(PdhQuery query, const std::string& path, PdhCounter& counter) override;
  std::uint32_t collect_query_data(PdhQuery query) override;
  PdhValue formatted_value(PdhCounter counter, std::uint32_t format) override;
  PdhArray formatted_array(PdhCounter counter, std::uint32_t format, std::uint32_t buffer_size) override;
  std::uint32_t close_query(PdhQuery query) override;
};

}  // namespace kova::platform::win32
