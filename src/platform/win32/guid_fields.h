#pragma once
// The platform's Guid and the system's GUID, copied field by field (the two have the
// same layout, but neither is to be written through the other's type).
#include <windows.h>

#include <algorithm>
#include <iterator>

#include "platform/guid.h"

namespace kova::platform::win32 {

inline GUID to_native_guid(const Guid& guid) {
  GUID out{};
  out.Data1 = guid.data1;
  out.Data2 = guid.data2;
  out.Data3 = guid.data3;
  std::copy(guid.data4.begin(), guid.data4.end(), std::begin(out.Data4));
  return out;
}

inline Guid to_platform_guid(const GUID& guid) {
  Guid out;
  out.data1 = guid.Data1;
  out.data2 = guid.Data2;
  out.data3 = guid.Data3;
  std::copy(std::begin(guid.Data4), std::end(guid.Data4), out.data4.begin());
  return out;
}

}  // namespace kova::platform::win32
