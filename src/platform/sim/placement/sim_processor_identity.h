#pragma once
// The simulated processor's CPUID, answered from how the machine names its processor:
// the vendor and the family, model and stepping of the identifier
// ("Intel64 Family 6 Model 183 Stepping 1, GenuineIntel"), encoded into leaf 1 the way
// processors encode them, and the brand text over the three brand leaves. A processor
// without a brand text stops its extended leaves at 0x80000001.
#include <string_view>

#include "platform/processor_identity.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

class SimProcessorIdentity final : public ProcessorIdentity {
 public:
  explicit SimProcessorIdentity(SimMachine& machine) : machine_(machine) {}
  CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) override;

 private:
  SimMachine& machine_;
};

// Leaf 1's EAX for a display family, model and stepping (extended family above 15,
// extended model for families 6 and 15 and above).
std::uint32_t cpuid_signature(std::uint32_t family, std::uint32_t model, std::uint32_t stepping);

// The registers of one CPUID leaf of a processor named by `identifier` and `brand`.
CpuidRegisters simulated_cpuid(std::string_view identifier, std::string_view brand,
                               std::uint32_t leaf);

}  // namespace kova::platform::sim
