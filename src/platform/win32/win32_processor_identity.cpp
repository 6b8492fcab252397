#include "platform/win32/win32_processor_identity.h"

#include <cpuid.h>

namespace kova::platform::win32 {

CpuidRegisters Win32ProcessorIdentity::cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  CpuidRegisters r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

}  // namespace kova::platform::win32
