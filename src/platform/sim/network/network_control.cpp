/*
 * Applies outside JSON requests to the simulated machine's network and firmware state. Each
 * operation first checks and decodes the request into locals, and only then enters one mutate
 * call, so a refused request changes nothing. The network operation answers with the state as it
 * stands after the change, while the other two answer with a short confirmation.
 */
#include "platform/sim/network/network_control.h"

#include <algorithm>

#include "core/text.h"
#include "json/json.h"
#include "platform/sim/network/network_state_json.h"
#include "storage/uuid.h"

namespace kova::platform::sim {
namespace {

using json::Value;

bool is_loopback_address(std::string_view address) {
  if (!address.starts_with("127.0.0.1:")) return false;
  const std::string_view port = address.substr(10);
  return !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

Value network_answer(const SimNetwork& network) {
  Value hosts = Value::object();
  for (const SimHostRoute& route : network.hosts) hosts.push(route.name, Value(route.address));
  Value out = Value::object();
  out.push("hosts", std::move(hosts));
  out.push("trusted_roots", Value(static_cast<std::uint64_t>(network.trusted_roots.size())));
  return out;
}

}  // namespace

Result<Value> apply_network_request(SimMachine& machine, const Value& request) {
  // Changes keep the request's order, and nullopt stands for a removal. Names are lowercased here
  // because the later comparison with stored routes is exact.
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  if (const Value* hosts = request.find("hosts")) {
    if (!hosts->as_object()) return fail("\"hosts\" must be an object {name: \"127.0.0.1:PORT\" | null}");
    for (const json::Member& m : *hosts->as_object()) {
      if (m.value.is_null()) {
        changes.emplace_back(text::ascii_lower(m.key), std::nullopt);
        continue;
      }
      if (!m.value.as_string() || !is_loopback_address(*m.value.as_string()))
        return fail("host \"" + m.key + "\" must map to \"127.0.0.1:PORT\" or null");
      changes.emplace_back(text::ascii_lower(m.key), *m.value.as_string());
    }
  }
  // Stays nullopt when the key is absent, which leaves the current roots alone. An empty list is
  // different: it replaces them with none.
  std::optional<std::vector<std::string>> roots;
  if (const Value* given = request.find("trusted_roots")) {
    auto read = json::decode<std::vector<std::string>>(*given);
    if (!read) return fail("trusted_roots: " + read.error().message);
    roots = std::move(*read);
  }
  SimNetwork after;
  machine.mutate(MachineArea::network_adapters, [&](MachineState& s) {
    for (auto& [name, address] : changes) {
      // Erasing before adding keeps one route per name. If two keys differ only in case, the later
      // one wins, and a changed route moves to the end of the list.
      std::erase_if(s.network.hosts, [&](const SimHostRoute& r) { return r.name == name; });
      if (address) s.network.hosts.push_back({name, *address});
    }
    if (roots) s.network.trusted_roots = *roots;
    // Copied inside the mutation so the answer shows the state this request produced, not one that
    // a later request has altered.
    after = s.network;
  });
  return network_answer(after);
}

Result<Value> apply_if_table_request(SimMachine& machine, const Value& request) {
  const Value* rows = request.find("rows");
  if (!rows) return fail("missing \"rows\"");
  auto read = json::decode<std::vector<SimInterfaceRow>>(*rows);
  if (!read) return fail("rows: " + read.error().message);
  machine.mutate(MachineArea::network_adapters, [&](MachineState& s) { s.network.interface_rows = *read; });
  return Value::object({{"rows", Value(static_cast<std::uint64_t>(read->size()))}});
}

Result<Value> apply_firmware_request(SimMachine& machine, const Value& request) {
  const Value* uuid = request.find("system_uuid");
  // A missing key and null both pass here but mean different things below: missing keeps the
  // stored UUID, null clears it.
  if (uuid && !uuid->is_null() && !(uuid->as_string() && storage::parse_uuid(*uuid->as_string())))
    return fail("\"system_uuid\" must be a UUID or null");
  std::optional<std::vector<std::uint8_t>> version;
  if (const Value* given = request.find("smbios_version")) {
    auto read = json::decode<std::vector<std::uint8_t>>(*given);
    if (!read || read->size() != 2) return fail("\"smbios_version\" must be [major, minor]");
    version = *read;
  }
  // Whether firmware exists is only known inside the mutation, so the lambda reports it through
  // this flag and the error is built afterwards.
  bool present = true;
  machine.mutate(MachineArea::firmware, [&](MachineState& s) {
    if (!s.firmware) {
      present = false;
      return;
    }
    if (uuid) s.firmware->system_uuid = uuid->is_null() ? std::nullopt : std::optional(*uuid->as_string());
    if (version) s.firmware->smbios_version = *version;
  });
  if (!present) return fail("the machine has no firmware tables");
  return Value::object({{"firmware", Value("set")}});
}

}  // namespace kova::platform::sim
