#pragma once
// The interface table as GetIfTable2 hands it out (MIB_IF_ROW2 rows), read only. The
// backend releases the table with FreeMibTable before it answers, whatever it held.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kova::platform {

// IF_TYPE_ETHERNET_CSMACD, IF_TYPE_IEEE80211.
inline constexpr std::uint32_t kIfTypeEthernet = 6;
inline constexpr std::uint32_t kIfTypeWireless = 71;

// The members of one row the system reads.
struct InterfaceRow {
  std::uint32_t type = kIfTypeEthernet;
  // PhysicalAddressLength: how many bytes of the addresses count.
  std::uint32_t physical_address_length = 6;
  // InterfaceAndOperStatusFlags.
  bool hardware_interface = true;
  bool filter_interface = false;
  bool connector_present = true;
  std::array<std::uint8_t, 32> permanent_physical_address{};

  bool operator==(const InterfaceRow&) const = default;
};

struct InterfaceTableAnswer {
  // GetIfTable2's NETIO_STATUS (0: NO_ERROR).
  std::uint32_t status = 0;
  // nullopt: the call handed back no table pointer.
  std::optional<std::vector<InterfaceRow>> rows;
};

class NetworkInterfaces {
 public:
  virtual ~NetworkInterfaces() = default;
  virtual InterfaceTableAnswer interface_table() = 0;
};

}  // namespace kova::platform
