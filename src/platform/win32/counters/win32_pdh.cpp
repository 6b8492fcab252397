#include "platform/win32/counters/win32_pdh.h"

#include <windows.h>

#include <pdh.h>

#include <vector>

#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {
namespace {

PDH_HQUERY native_query(PdhQuery query) { return reinterpret_cast<PDH_HQUERY>(query.value); }
PDH_HCOUNTER native_counter(PdhCounter counter) { return reinterpret_cast<PDH_HCOUNTER>(counter.value); }

}  // namespace

std::uint32_t Win32Pdh::open_query(PdhQuery& query) {
  PDH_HQUERY handle = nullptr;
  const PDH_STATUS status = PdhOpenQueryW(nullptr, 0, &handle);
  if (status == ERROR_SUCCESS) query.value = reinterpret_cast<std::uintptr_t>(handle);
  return static_cast<std::uint32_t>(status);
}

std::uint32_t Win32Pdh::add_english_counter(PdhQuery query, const std::string& path, PdhCounter& counter) {
  PDH_HCOUNTER handle = nullptr;
  const PDH_STATUS status = PdhAddEnglishCounterW(native_query(query), wide(path).c_str(), 0, &handle);
  if (status == ERROR_SUCCESS) counter.value = reinterpret_cast<std::uintptr_t>(handle);
  return static_cast<std::uint32_t>(status);
}

std::uint32_t Win32Pdh::collect_query_data(PdhQuery query) {
  return static_cast<std::uint32_t>(PdhCollectQueryData(native_query(query)));
}

PdhValue Win32Pdh::formatted_value(PdhCounter counter, std::uint32_t format) {
  PDH_FMT_COUNTERVALUE value{};
  DWORD type = 0;
  const PDH_STATUS status = PdhGetFormattedCounterValue(native_counter(counter), format, &type, &value);
  return PdhValue{static_cast<std::uint32_t>(status), static_cast<std::uint32_t>(value.CStatus), value.doubleValue};
}

PdhArray Win32Pdh::formatted_array(PdhCounter counter, std::uint32_t format, std::uint32_t buffer_size) {
  // The items hold pointers into the same buffer: it is aligned for them.
  std::vector<std::uint64_t> buffer((buffer_size + 7) / 8);
  DWORD size = buffer_size;
  DWORD count = 0;
  auto* items = buffer.empty() ? nullptr : reinterpret_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(buffer.data());
  const PDH_STATUS status = PdhGetFormattedCounterArrayW(native_counter(counter), format, &size, &count, items);
  PdhArray out{static_cast<std::uint32_t>(status), size, count, {}};
  if (status != ERROR_SUCCESS || !items) return out;
  for (DWORD i = 0; i < count; ++i)
    out.items.push_back(PdhInstanceValue{items[i].szName ? narrow(items[i].szName) : std::string(),
                                         static_cast<std::uint32_t>(items[i].FmtValue.CStatus),
                                         items[i].FmtValue.doubleValue});
  return out;
}

std::uint32_t Win32Pdh::close_query(PdhQuery query) {
  return static_cast<std::uint32_t>(PdhCloseQuery(native_query(query)));
}

}  // namespace kova::platform::win32
