/*
 * Answers the interface table query from the machine's stored rows, converting each one to the
 * platform's row type, unless a fault is set for the call.
 */
#include "platform/sim/network/sim_network_interfaces.h"

#include "core/text.h"

namespace kova::platform::sim {
namespace {

InterfaceRow row_of(const SimInterfaceRow& sim) {
  InterfaceRow row;
  row.type = sim.type;
  row.physical_address_length = sim.length;
  row.hardware_interface = sim.hardware;
  row.filter_interface = sim.filter;
  row.connector_present = sim.connector;
  // Hexadecimal pairs, with or without '-' or ':' between them.
  std::size_t at = 0;
  const std::string& text = sim.permanent_address;
  // Each pass reads one pair and skips at most one separator before it: in "00-1A" the first pass
  // takes 00, the second starts at '-', steps over it and takes 1A. A bad digit ends the parse and
  // keeps the bytes read so far.
  for (std::size_t i = 0; i + 1 < text.size() && at < row.permanent_physical_address.size(); i += 2) {
    if (text[i] == '-' || text[i] == ':') ++i;
    if (i + 1 >= text.size()) break;
    const int hi = text::hex_digit(text[i]), lo = text::hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    row.permanent_physical_address[at++] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return row;
}

}  // namespace

InterfaceTableAnswer SimNetworkInterfaces::interface_table() {
  if (auto code = machine_.faults().check("GetIfTable2")) return {*code, std::nullopt};
  std::vector<InterfaceRow> rows = machine_.with_state(MachineArea::network_adapters, [](const MachineState& s) {
    std::vector<InterfaceRow> out;
    for (const SimInterfaceRow& r : s.network.interface_rows) out.push_back(row_of(r));
    return out;
  });
  return {0, std::move(rows)};
}

}  // namespace kova::platform::sim
