#pragma once
// The simulated machine's network beyond its adapters' settings: the rows GetIfTable2
// lists, and the outside hosts its network reaches (each a loopback address where a
// test service plays it) with the roots its TLS trusts for them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kova::platform::sim {

// One MIB_IF_ROW2 as the machine lists it; `permanent_address` is hexadecimal bytes
// ("00-1A-2B-3C-4D-5E"), as many as the row has.
struct SimInterfaceRow {
  std::uint32_t type = 6;
  std::uint32_t length = 6;
  bool hardware = true;
  bool filter = false;
  bool connector = true;
  std::string permanent_address;
  bool operator==(const SimInterfaceRow&) const = default;
};

// A host name and the loopback "127.0.0.1:PORT" it is reached at.
struct SimHostRoute {
  std::string name;
  std::string address;
  bool operator==(const SimHostRoute&) const = default;
};

struct SimNetwork {
  std::vector<SimInterfaceRow> interface_rows;
  std::vector<SimHostRoute> hosts;
  // PEM certificates.
  std::vector<std::string> trusted_roots;
  bool operator==(const SimNetwork&) const = default;
};

}  // namespace kova::platform::sim
