#pragma once
// The processor's identity as CPUID states it: the vendor text of leaf 0, the display
// family, model and stepping of leaf 1 and the brand text of the extended leaves. The
// decoders are pure over the registers; `read_cpu_identity` executes the leaves.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/processor_identity.h"
#include "tuning/cpu_vendor.h"

namespace kova::tuning {

struct CpuSignature {
  std::uint32_t family = 0;
  std::uint32_t model = 0;
  std::uint32_t stepping = 0;
  bool operator==(const CpuSignature&) const = default;
};

struct CpuIdentity {
  CpuVendor vendor = CpuVendor::other;
  std::string vendor_id;
  std::string brand;  // empty without brand leaves
  CpuSignature signature;
  bool operator==(const CpuIdentity&) const = default;
};

// Leaf 0's EBX, EDX, ECX bytes up to the first zero byte, UTF-8 with replacement,
// trimmed.
std::string cpuid_vendor_text(const platform::CpuidRegisters& leaf0);
// Exactly "AuthenticAMD" or "GenuineIntel"; anything else is other.
CpuVendor cpu_vendor_of(std::string_view vendor_id);
// Family 6 and 15 take the extended model; 15 adds the extended family.
CpuSignature decode_cpu_signature(std::uint32_t leaf1_eax);
// The 48 brand bytes up to the first zero byte, UTF-8 with replacement, every run of
// white space one blank, none at the ends.
std::string cpuid_brand_text(const std::array<std::uint8_t, 48>& bytes);

CpuIdentity read_cpu_identity(platform::ProcessorIdentity& processor);

}  // namespace kova::tuning
