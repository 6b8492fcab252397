#pragma once
// CPUID executed by the instruction itself on the calling thread's processor.
#include "platform/processor_identity.h"

namespace kova::platform::win32 {

class Win32ProcessorIdentity final : public ProcessorIdentity {
 public:
  CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) override;
};

}  // namespace kova::platform::win32
