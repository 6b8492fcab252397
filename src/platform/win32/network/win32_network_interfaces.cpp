#include "platform/win32/network/win32_network_interfaces.h"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <memory>

namespace kova::platform::win32 {
namespace {

struct IphlpapiCalls {
  HMODULE library = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);

  template <class Call>
  Call find(const char* name) const {
    return library ? reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(library, name))) : nullptr;
  }

  DWORD(WINAPI* get_table)(PMIB_IF_TABLE2*) = find<decltype(get_table)>("GetIfTable2");
  VOID(WINAPI* free_table)(PVOID) = find<decltype(free_table)>("FreeMibTable");
};

const IphlpapiCalls& iphlpapi() {
  static const IphlpapiCalls calls;
  return calls;
}

static_assert(sizeof(InterfaceRow::permanent_physical_address) == IF_MAX_PHYS_ADDRESS_LENGTH);

InterfaceRow interface_row(const MIB_IF_ROW2& native) {
  InterfaceRow row;
  row.type = native.Type;
  row.physical_address_length = native.PhysicalAddressLength;
  row.hardware_interface = native.InterfaceAndOperStatusFlags.HardwareInterface;
  row.filter_interface = native.InterfaceAndOperStatusFlags.FilterInterface;
  row.connector_present = native.InterfaceAndOperStatusFlags.ConnectorPresent;
  std::copy_n(native.PermanentPhysicalAddress, IF_MAX_PHYS_ADDRESS_LENGTH, row.permanent_physical_address.begin());
  return row;
}

}  // namespace

InterfaceTableAnswer Win32NetworkInterfaces::interface_table() {
  const IphlpapiCalls& calls = iphlpapi();
  // Without FreeMibTable a table could not be given back: the call is not made.
  if (!calls.get_table || !calls.free_table) return InterfaceTableAnswer{.status = ERROR_PROC_NOT_FOUND};
  PMIB_IF_TABLE2 handed = nullptr;
  InterfaceTableAnswer answer{.status = calls.get_table(&handed)};
  // Released on every way out, a failed copy included.
  const std::unique_ptr<MIB_IF_TABLE2, VOID(WINAPI*)(PVOID)> table(handed, calls.free_table);
  if (!table) return answer;
  std::vector<InterfaceRow> rows;
  rows.reserve(table->NumEntries);
  for (ULONG i = 0; i < table->NumEntries; ++i) rows.push_back(interface_row(table->Table[i]));
  answer.rows = std::move(rows);
  return answer;
}

}  // namespace kova::platform::win32
