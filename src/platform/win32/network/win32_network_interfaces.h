#pragma once
#include "platform/network_interfaces.h"

namespace kova::platform::win32 {

// GetIfTable2 of iphlpapi.dll, loaded from the system directory by the first
// question (a missing library or call answers ERROR_PROC_NOT_FOUND and no table).
// Every table the call hands back is released with FreeMibTable.
class Win32NetworkInterfaces final : public NetworkInterfaces {
 public:
  InterfaceTableAnswer interface_table() override;
};

}  // namespace kova::platform::win32
