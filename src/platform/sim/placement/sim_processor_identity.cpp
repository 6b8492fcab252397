/*
 * Builds the registers of one CPUID query out of two strings. simulated_cpuid parses the
 * identifier anew on each call, then picks the answer by leaf, cutting text into registers with
 * register_at; a leaf it does not handle gives empty registers. SimProcessorIdentity::cpuid runs
 * it inside with_state, so the string views refer to the machine's own text while it is read. The
 * subleaf is ignored.
 */
#include "platform/sim/placement/sim_processor_identity.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>

namespace kova::platform::sim {
namespace {

// The highest standard leaf the simulated processors report.
constexpr std::uint32_t kHighestStandardLeaf = 0x16;
constexpr std::uint32_t kHighestExtendedWithBrand = 0x80000008;
constexpr std::uint32_t kHighestExtendedWithoutBrand = 0x80000001;

struct NamedProcessor {
  std::string vendor;
  std::uint32_t family = 0;
  std::uint32_t model = 0;
  std::uint32_t stepping = 0;
};

// The number after `word` ("Family 6" -> 6); 0 when the word or its number is missing.
std::uint32_t number_after(std::string_view text, std::string_view word) {
  const auto at = text.find(word);
  if (at == std::string_view::npos) return 0;
  std::string_view rest = text.substr(at + word.size());
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  // from_chars stops at the first non-digit and leaves the 0 in place when there is no number or
  // it does not fit.
  std::uint32_t value = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), value);
  return value;
}

// "<architecture> Family F Model M Stepping S, <vendor>"; the vendor is what follows
// the last comma.
NamedProcessor parse_identifier(std::string_view identifier) {
  NamedProcessor p;
  const auto comma = identifier.rfind(',');
  // Without a comma the whole identifier is taken as the vendor, and family, model and stepping
  // all come out as 0.
  std::string_view vendor =
      comma == std::string_view::npos ? identifier : identifier.substr(comma + 1);
  while (!vendor.empty() && vendor.front() == ' ') vendor.remove_prefix(1);
  p.vendor = std::string(vendor);
  const std::string_view numbers =
      comma == std::string_view::npos ? std::string_view() : identifier.substr(0, comma);
  p.family = number_after(numbers, "Family ");
  p.model = number_after(numbers, "Model ");
  p.stepping = number_after(numbers, "Stepping ");
  return p;
}

// Four bytes of `bytes` from `at` as a little-endian register (zero past the end).
std::uint32_t register_at(std::string_view bytes, std::size_t at) {
  // The cast through unsigned char keeps bytes from 0x80 up from sign-extending over the higher
  // ones. "Genu" gives 0x756E6547.
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    if (at + i < bytes.size())
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

}  // namespace

std::uint32_t cpuid_signature(std::uint32_t family, std::uint32_t model, std::uint32_t stepping) {
  // The base field has four bits, so the part of a family above 15 goes into the extended field:
  // family 25 is stored as 15 and 10.
  const std::uint32_t base_family = family >= 15 ? 15 : family;
  const std::uint32_t extended_family = family >= 15 ? family - 15 : 0;
  // Family 6, model 183 (0xB7), stepping 1 gives 0xB0671: the model's high digit B lands at bit 16
  // and its low digit 7 at bit 4.
  return ((extended_family & 0xFF) << 20) | (((model >> 4) & 0xF) << 16) |
         ((base_family & 0xF) << 8) | ((model & 0xF) << 4) | (stepping & 0xF);
}

CpuidRegisters simulated_cpuid(std::string_view identifier, std::string_view brand,
                               std::uint32_t leaf) {
  const NamedProcessor p = parse_identifier(identifier);
  if (leaf == 0) {
    // The vendor's twelve bytes go EBX, EDX, ECX.
    return {kHighestStandardLeaf, register_at(p.vendor, 0), register_at(p.vendor, 8),
            register_at(p.vendor, 4)};
  }
  if (leaf == 1) return {cpuid_signature(p.family, p.model, p.stepping), 0, 0, 0};
  if (leaf == kCpuidExtendedMaximum)
    return {brand.empty() ? kHighestExtendedWithoutBrand : kHighestExtendedWithBrand, 0, 0, 0};
  if (leaf >= kCpuidBrandFirst && leaf <= kCpuidBrandLast && !brand.empty()) {
    // Each brand leaf carries 16 bytes, so the second one starts at byte 16.
    const std::size_t at = (leaf - kCpuidBrandFirst) * 16;
    // Longer brand text is cut at 48 bytes; shorter text is filled up with zeros by register_at.
    const std::string_view text = brand.substr(0, 48);
    return {register_at(text, at), register_at(text, at + 4), register_at(text, at + 8),
            register_at(text, at + 12)};
  }
  return {};
}

CpuidRegisters SimProcessorIdentity::cpuid(std::uint32_t leaf, std::uint32_t) {
  return machine_.with_state(MachineArea::processors, [&](const MachineState& s) {
    return simulated_cpuid(s.processor_identifier, s.processor_brand, leaf);
  });
}

}  // namespace kova::platform::sim
