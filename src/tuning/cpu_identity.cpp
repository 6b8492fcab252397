#include "tuning/cpu_identity.h"

#include <vector>

#include "core/text.h"

namespace kova::tuning {
namespace {

void append_register(std::string& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The bytes before the first zero byte, as text.
std::string text_before_zero(std::string bytes) {
  if (const auto zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
  return text::sanitize_utf8(bytes);
}

}  // namespace

std::string cpuid_vendor_text(const platform::CpuidRegisters& leaf0) {
  std::string bytes;
  append_register(bytes, leaf0.ebx);
  append_register(bytes, leaf0.edx);
  append_register(bytes, leaf0.ecx);
  return std::string(text::trim_unicode_space(text_before_zero(std::move(bytes))));
}

CpuVendor cpu_vendor_of(std::string_view vendor_id) {
  if (vendor_id == "AuthenticAMD") return CpuVendor::amd;
  if (vendor_id == "GenuineIntel") return CpuVendor::intel;
  return CpuVendor::other;
}

CpuSignature decode_cpu_signature(std::uint32_t eax) {
  const std::uint32_t base_family = (eax >> 8) & 0xF;
  const std::uint32_t base_model = (eax >> 4) & 0xF;
  const std::uint32_t extended_model = (eax >> 16) & 0xF;
  const std::uint32_t extended_family = (eax >> 20) & 0xFF;
  CpuSignature s;
  s.stepping = eax & 0xF;
  if (base_family == 6) {
    s.family = 6;
    s.model = extended_model * 16 + base_model;
  } else if (base_family == 15) {
    s.family = 15 + extended_family;
    s.model = extended_model * 16 + base_model;
  } else {
    s.family = base_family;
    s.model = base_model;
  }
  return s;
}

std::string cpuid_brand_text(const std::array<std::uint8_t, 48>& bytes) {
  const std::string text = text_before_zero(std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> words;
  for (std::string_view word : text::split_unicode_space(text)) words.emplace_back(word);
  return text::join(words, " ");
}

CpuIdentity read_cpu_identity(platform::ProcessorIdentity& processor) {
  CpuIdentity identity;
  identity.vendor_id = cpuid_vendor_text(processor.cpuid(0, 0));
  identity.vendor = cpu_vendor_of(identity.vendor_id);
  identity.signature = decode_cpu_signature(processor.cpuid(1, 0).eax);
  if (processor.cpuid(platform::kCpuidExtendedMaximum, 0).eax >= platform::kCpuidBrandLast) {
    std::array<std::uint8_t, 48> bytes{};
    std::size_t at = 0;
    for (std::uint32_t leaf = platform::kCpuidBrandFirst; leaf <= platform::kCpuidBrandLast;
         ++leaf) {
      const platform::CpuidRegisters r = processor.cpuid(leaf, 0);
      for (std::uint32_t value : {r.eax, r.ebx, r.ecx, r.edx})
        for (int i = 0; i < 4; ++i)
          bytes[at++] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
    }
    identity.brand = cpuid_brand_text(bytes);
  }
  return identity;
}

}  // namespace kova::tuning
