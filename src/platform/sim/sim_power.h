#pragma once
// The simulated power schemes: one store in the machine state, read by the power
// functions and read and changed by the simulated powercfg program, so what one
// writes the other sees at once.
#include <optional>
#include <string>

#include "platform/children.h"
#include "platform/power.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

class SimPowerSchemes final : public PowerSchemes {
 public:
  explicit SimPowerSchemes(SimMachine& machine) : machine_(machine) {}

  SysResult<std::string> active_scheme() override;
  SysResult<std::uint32_t> read_ac_value_index(const std::string& scheme,
                                               const std::string& subgroup,
                                               const std::string& setting) override;
  SysResult<std::uint32_t> read_dc_value_index(const std::string& scheme,
                                               const std::string& subgroup,
                                               const std::string& setting) override;

  // powercfg.exe: "/query [scheme [subgroup [setting]]]", "/setacvalueindex" and
  // "/setdcvalueindex" (scheme subgroup setting index), "/setactive scheme",
  // "/getactivescheme". Schemes, subgroups and settings are named by GUID or alias
  // ("SCHEME_CURRENT" is the active scheme). Output in powercfg's layout, CRLF lines.
  ChildOutcome run_powercfg(const ChildRequest& request);

  // Test API: what the store holds for one setting of a scheme.
  struct Indices {
    std::uint32_t ac = 0;
    std::uint32_t dc = 0;
  };
  std::optional<Indices> value(const std::string& scheme, const std::string& subgroup,
                               const std::string& setting);
  void outside_set_value(const std::string& scheme, const std::string& subgroup,
                         const std::string& setting, Indices indices);
  void outside_set_active(const std::string& scheme);
  std::uint32_t activations();

 private:
  SysResult<std::uint32_t> read_index(const char* operation, bool ac, const std::string& scheme,
                                      const std::string& subgroup, const std::string& setting);
  SimMachine& machine_;
};

}  // namespace kova::platform::sim
