#pragma once
// Performance counters through PDH: open a query, add counters by their English path,
// collect, read a counter formatted (PDH_FMT_DOUBLE) as one value or as the array of
// its instances, close. Answers are PDH status codes; each value carries its CStatus.
#include <cstdint>
#include <string>
#include <vector>

namespace kova::platform {

namespace pdh {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kCstatusValidData = 0x00000000;
inline constexpr std::uint32_t kCstatusNewData = 0x00000001;
inline constexpr std::uint32_t kMoreData = 0x800007D2;
inline constexpr std::uint32_t kCstatusNoInstance = 0x800007D1;
inline constexpr std::uint32_t kCstatusNoObject = 0xC0000BB8;
inline constexpr std::uint32_t kCstatusNoCounter = 0xC0000BB9;
inline constexpr std::uint32_t kCstatusInvalidData = 0xC0000BBA;
inline constexpr std::uint32_t kInvalidHandle = 0xC0000BBC;
inline constexpr std::uint32_t kInvalidArgument = 0xC0000BBD;
inline constexpr std::uint32_t kCstatusBadCountername = 0xC0000BC0;
inline constexpr std::uint32_t kInvalidData = 0xC0000BC6;
inline constexpr std::uint32_t kNoData = 0x800007D5;
inline constexpr std::uint32_t kFmtDouble = 0x00000200;
}  // namespace pdh

struct PdhQuery {
  std::uintptr_t value = 0;
};
struct PdhCounter {
  std::uintptr_t value = 0;
};

// PDH_FMT_COUNTERVALUE with a double.
struct PdhValue {
  std::uint32_t status = pdh::kSuccess;
  std::uint32_t cstatus = pdh::kCstatusValidData;
  double value = 0;
};

struct PdhInstanceValue {
  std::string name;
  std::uint32_t cstatus = pdh::kCstatusValidData;
  double value = 0;
};

// PdhGetFormattedCounterArrayW into a buffer of `buffer_size` bytes: too small (0
// probes) answers kMoreData with the size the array needs and its item count.
struct PdhArray {
  std::uint32_t status = pdh::kSuccess;
  std::uint32_t buffer_size = 0;
  std::uint32_t item_count = 0;
  std::vector<PdhInstanceValue> items;
};

class Pdh {
 public:
  virtual ~Pdh() = default;
  virtual std::uint32_t open_query(PdhQuery& query) = 0;
  // PdhAddEnglishCounterW: an object or counter the machine does not have is refused
  // with its CStatus code.
  virtual std::uint32_t add_english_counter(PdhQuery query, const std::string& path, PdhCounter& counter) = 0;
  virtual std::uint32_t collect_query_data(PdhQuery query) = 0;
  // A rate counter needs two collections: after the first its value is invalid data.
  virtual PdhValue formatted_value(PdhCounter counter, std::uint32_t format) = 0;
  virtual PdhArray formatted_array(PdhCounter counter, std::uint32_t format, std::uint32_t buffer_size) = 0;
  virtual std::uint32_t close_query(PdhQuery query) = 0;
};

}  // namespace kova::platform
