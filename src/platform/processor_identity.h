#pragma once
// The processor's own account of itself: the CPUID instruction, executed on the
// calling thread's processor.
#include <cstdint>

namespace kova::platform {

// What one CPUID execution leaves in its four registers.
struct CpuidRegisters {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
  bool operator==(const CpuidRegisters&) const = default;
};

// CPUID leaf 0x80000000 answers the highest extended leaf.
inline constexpr std::uint32_t kCpuidExtendedMaximum = 0x80000000;
// Leaves 0x80000002 to 0x80000004: the 48 bytes of the brand text.
inline constexpr std::uint32_t kCpuidBrandFirst = 0x80000002;
inline constexpr std::uint32_t kCpuidBrandLast = 0x80000004;

class ProcessorIdentity {
 public:
  virtual ~ProcessorIdentity() = default;
  // CPUID with EAX = leaf and ECX = subleaf. A leaf past the processor's range
  // answers whatever that processor answers for it; callers check the range first.
  virtual CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) = 0;
};

}  // namespace kova::platform
