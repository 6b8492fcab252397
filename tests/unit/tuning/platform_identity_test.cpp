// The pure decoders of the platform inventory over tables: CPUID vendor, signature and
// brand; registry text and number values; the vendor-tool rules, version comparison,
// sort and de-duplication; the capability list for each vendor and security state.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sim/placement/sim_processor_identity.h"
#include "tuning/cpu_identity.h"
#include "tuning/platform_inventory.h"
#include "tuning/registry_reading.h"
#include "tuning/vendor_tools.h"

namespace kova::tuning {
namespace {

using platform::CpuidRegisters;
using platform::RegistryData;
namespace reg = platform::reg;

// Leaf 0 carrying `vendor` as a processor lays it out (EBX, EDX, ECX).
CpuidRegisters leaf0(const std::string& vendor) {
  std::array<char, 12> b{};
  std::memcpy(b.data(), vendor.data(), std::min<std::size_t>(vendor.size(), 12));
  const auto reg32 = [&](int at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
  };
  return {0x16, reg32(0), reg32(8), reg32(4)};
}

TEST(CpuIdentityTest, VendorTextAndItsVendor) {
  struct Case {
    std::string bytes;
    std::string text;
    CpuVendor vendor;
  };
  const Case cases[] = {
      {"GenuineIntel", "GenuineIntel", CpuVendor::intel},
      {"AuthenticAMD", "AuthenticAMD", CpuVendor::amd},
      {"HygonGenuine", "HygonGenuine", CpuVendor::other},
      {"genuineintel", "genuineintel", CpuVendor::other},           // exact only
      {std::string("KVM\0Kvm\0Kvm", 11), "KVM", CpuVendor::other},  // up to the first zero byte
      {"  VMwareVMwa", "VMwareVMwa", CpuVendor::other},             // trimmed
      {std::string("\xff\xfe"
                   "Intel",
                   7),
       "\xEF\xBF\xBD\xEF\xBF\xBDIntel", CpuVendor::other},
  };
  for (const Case& c : cases) {
    const std::string text = cpuid_vendor_text(leaf0(c.bytes));
    EXPECT_EQ(text, c.text) << c.bytes;
    EXPECT_EQ(cpu_vendor_of(text), c.vendor) << c.bytes;
  }
}

TEST(CpuIdentityTest, SignatureDecodingAndTheSimulatedEncoding) {
  struct Case {
    std::uint32_t eax;
    CpuSignature decoded;
  };
  const Case cases[] = {
      {0x000B0671, {6, 183, 1}},  // extended model 11 on family 6
      {0x00A20F12, {25, 33, 2}},  // family 15 + 10, extended model 2
      {0x00030552, {5, 5, 2}},    // family 5: extended model ignored
      {0x00000F41, {15, 4, 1}},   // family 15, no extended family
      {0x0FF00F00, {270, 0, 0}},  // the widest extended family
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_cpu_signature(c.eax), c.decoded) << std::hex << c.eax;
  EXPECT_EQ(platform::sim::cpuid_signature(6, 183, 1), 0x000B0671u);
  EXPECT_EQ(platform::sim::cpuid_signature(25, 33, 2), 0x00A20F12u);
}

TEST(CpuIdentityTest, BrandTextIsCutAtZeroAndItsBlanksNormalised) {
  const auto brand_of = [](const std::string& text) {
    std::array<std::uint8_t, 48> bytes{};
    std::memcpy(bytes.data(), text.data(), std::min<std::size_t>(text.size(), 48));
    return cpuid_brand_text(bytes);
  };
  EXPECT_EQ(brand_of("       Intel(R) Core(TM)  i7-13700K   "), "Intel(R) Core(TM) i7-13700K");
  EXPECT_EQ(brand_of("AMD Ryzen 7 5800X3D 8-Core Processor           "),
            "AMD Ryzen 7 5800X3D 8-Core Processor");
  EXPECT_EQ(brand_of(std::string("Visible\0Hidden", 14)), "Visible");
  EXPECT_EQ(brand_of(std::string(48, 'x')), std::string(48, 'x'));  // no zero byte at all
  EXPECT_EQ(brand_of(""), "");
}

// A processor answering the simulated leaves of a fixed identifier and brand.
class FixedProcessor final : public platform::ProcessorIdentity {
 public:
  FixedProcessor(std::string identifier, std::string brand, std::uint32_t highest_extended = 0)
      : identifier_(std::move(identifier)), brand_(std::move(brand)), highest_(highest_extended) {}
  CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t) override {
    if (leaf == platform::kCpuidExtendedMaximum && highest_) return {highest_, 0, 0, 0};
    return platform::sim::simulated_cpuid(identifier_, brand_, leaf);
  }

 private:
  std::string identifier_, brand_;
  std::uint32_t highest_;
};

TEST(CpuIdentityTest, TheIdentityReadThroughTheLeaves) {
  FixedProcessor amd("AMD64 Family 25 Model 33 Stepping 2, AuthenticAMD",
                     "AMD Ryzen 7 5800X3D 8-Core Processor   ");
  EXPECT_EQ(
      read_cpu_identity(amd),
      (CpuIdentity{
          CpuVendor::amd, "AuthenticAMD", "AMD Ryzen 7 5800X3D 8-Core Processor", {25, 33, 2}}));
  // No brand leaves: highest extended leaf 0x80000001 in the simulation, 0x80000003 here.
  FixedProcessor bare("Intel64 Family 6 Model 183 Stepping 1, GenuineIntel", "");
  EXPECT_EQ(read_cpu_identity(bare).brand, "");
  FixedProcessor short_range("Intel64 Family 6 Model 183 Stepping 1, GenuineIntel", "Some Brand",
                             0x80000003);
  EXPECT_EQ(read_cpu_identity(short_range).brand, "");
  EXPECT_EQ(read_cpu_identity(short_range).signature, (CpuSignature{6, 183, 1}));
}

RegistryData raw(std::uint32_t type, std::vector<std::uint8_t> bytes) {
  return {type, std::move(bytes)};
}

TEST(RegistryReadingTest, TextValues) {
  struct Case {
    const char* what;
    RegistryData data;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"sz", platform::reg_sz("Windows 10 Pro"), "Windows 10 Pro"},
      {"expand sz", platform::reg_sz("%SystemRoot%", reg::kExpandSz), "%SystemRoot%"},
      {"multi sz: inner zeros are line feeds", platform::reg_multi_sz({"a", "b"}), "a\nb"},
      {"sz keeps an inner zero", raw(reg::kSz, {'a', 0, 0, 0, 'b', 0, 0, 0}),
       std::string("a\0b", 3)},
      {"trailing zeros go", raw(reg::kSz, {'x', 0, 0, 0, 0, 0}), "x"},
      {"unpaired surrogate replaced", raw(reg::kSz, {0x00, 0xD8, 'y', 0}), "\xEF\xBF\xBDy"},
      {"odd last byte dropped", raw(reg::kSz, {'z', 0, 'q'}), "z"},
      {"empty", raw(reg::kSz, {}), ""},
      {"dword is no text", platform::reg_dword(5), std::nullopt},
      {"binary is no text", raw(reg::kBinary, {'a', 0}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(registry_value_text(c.data), c.text) << c.what;
}

TEST(RegistryReadingTest, NumberValuesAreExactlyFourBytes) {
  struct Case {
    const char* what;
    RegistryData data;
    std::optional<std::uint32_t> number;
  };
  const Case cases[] = {
      {"dword", platform::reg_dword(4317), 4317},
      {"big endian", raw(reg::kDwordBigEndian, {0, 0, 0x10, 0xDD}), 4317},
      {"three bytes", raw(reg::kDword, {1, 0, 0}), std::nullopt},
      {"eight bytes", raw(reg::kDword, {1, 0, 0, 0, 0, 0, 0, 0}), std::nullopt},
      {"qword", platform::reg_qword(1), std::nullopt},
      {"text", platform::reg_sz("1"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(registry_value_dword(c.data), c.number) << c.what;
}

TEST(VendorToolsTest, ClassificationRulesInOrder) {
  using enum VendorToolKind;
  struct Case {
    const char* name;
    std::optional<VendorToolKind> kind;
  };
  const Case cases[] = {
      {"AMD Ryzen Master Monitoring SDK", amd_monitoring_sdk},  // rule 1 before rule 2
      {"AMD Ryzen Master", amd_ryzen_master},
      {"RYZEN MASTER", amd_ryzen_master},
      {" Ryzen Master", std::nullopt},  // rule 3 takes the whole, untrimmed name
      {"Ryzen Master Tool", std::nullopt},
      {"Intel\xC2\xAE Extreme Tuning Utility", intel_xtu},
      {"Intel XTU", intel_xtu},
      {"GIGABYTE Control Center", gigabyte_control_center},
      {"MSI Center", msi_center},
      {"ARMOURY CRATE Lite Service", asus_control},
      {"AI Suite 3", asus_control},
      {"ASRock A-Tuning", asrock_a_tuning},
      {"ASRock Tuning", asrock_a_tuning},
      {"Steam", std::nullopt},
      {"ＭＳＩ Center", std::nullopt},  // only ASCII letters fold
  };
  for (const Case& c : cases) EXPECT_EQ(classify_vendor_tool(c.name), c.kind) << c.name;
}

TEST(VendorToolsTest, VersionStatesAgainstTheMinimum) {
  using enum VendorToolKind;
  using enum VersionState;
  struct Case {
    VendorToolKind kind;
    std::optional<std::string> version;
    VersionState state;
  };
  const Case cases[] = {
      {amd_ryzen_master, "2.13.0.29", below_minimum},
      {amd_ryzen_master, "3.1.1.5502", meets_minimum},
      {amd_ryzen_master, "3.1.1.5502.0", meets_minimum},  // missing pieces are 0
      {amd_ryzen_master, "v3.1 build 7", meets_minimum},  // 3, 1, 7 against 3, 1, 1, 5502
      {amd_ryzen_master, std::nullopt, unknown},
      {amd_ryzen_master, "beta", unknown},
      {amd_ryzen_master, "3.4294967296", unknown},  // a piece past 32 bits
      {amd_monitoring_sdk, "3.1.1.5478", meets_minimum},
      {amd_monitoring_sdk, "3.1.1.5478.1", meets_minimum},
      {amd_monitoring_sdk, "3.1.0.9999", below_minimum},
      {intel_xtu, "7.14.0.15", observed},
      {msi_center, std::nullopt, unknown},
  };
  for (const Case& c : cases) {
    const VendorComponent component = vendor_component(c.kind, "  Tool  ", c.version, "  Vendor ");
    EXPECT_EQ(component.version_state, c.state) << c.version.value_or("(none)");
    EXPECT_EQ(component.version, c.version);
    EXPECT_EQ(component.display_name, "Tool");
    EXPECT_EQ(component.publisher, "Vendor");
    EXPECT_FALSE(component.signature_checked);
  }
  EXPECT_EQ(
      vendor_component(amd_ryzen_master, "x", std::nullopt, std::nullopt).minimum_safe_version,
      "3.1.1.5502");
  EXPECT_EQ(vendor_component(amd_monitoring_sdk, "x", "1", std::nullopt).minimum_safe_version,
            "3.1.1.5478");
  EXPECT_EQ(vendor_component(intel_xtu, "x", "1", std::nullopt).minimum_safe_version, std::nullopt);
}

TEST(VendorToolsTest, SortedByKindTextThenNameWithRepeatsDropped) {
  using enum VendorToolKind;
  const auto entry = [](VendorToolKind kind, const char* name, std::optional<std::string> version) {
    return vendor_component(kind, name, std::move(version), std::nullopt);
  };
  const auto sorted = sort_vendor_components({
      entry(msi_center, "MSI Center", "2.0"),
      entry(intel_xtu, "Intel XTU", "7.14"),
      entry(asus_control, "Armoury Crate", "5.9"),
      entry(asus_control, "ARMOURY CRATE Lite Service", "5.6"),
      entry(amd_ryzen_master, "AMD Ryzen Master", "2.13"),
      entry(amd_ryzen_master, "AMD Ryzen Master", "2.13"),  // same in the next view: once
      entry(amd_ryzen_master, "AMD Ryzen Master", "3.1"),   // another version: kept
      entry(amd_ryzen_master, "AMD Ryzen Master", std::nullopt),
      entry(amd_ryzen_master, "AMD Ryzen Master", std::nullopt),  // two absent versions: once
      entry(amd_ryzen_master, "AMD Ryzen", std::nullopt),         // a prefix first
      entry(amd_monitoring_sdk, "AMD Ryzen Master Monitoring SDK", "3.1.1.5478"),
  });
  std::vector<std::string> seen;
  for (const auto& c : sorted) seen.push_back(c.display_name + "|" + c.version.value_or("-"));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"AMD Ryzen Master Monitoring SDK|3.1.1.5478", "AMD Ryzen|-",
                                      "AMD Ryzen Master|2.13", "AMD Ryzen Master|3.1",
                                      "AMD Ryzen Master|-", "ARMOURY CRATE Lite Service|5.6",
                                      "Armoury Crate|5.9", "Intel XTU|7.14", "MSI Center|2.0"}));
}

TEST(PlatformCapabilitiesTest, EachVendorsRowsAndTheXtuChoice) {
  using enum VendorToolKind;
  const auto ids_of = [](const std::vector<TuningCapability>& list) {
    std::vector<std::string> out;
    for (const auto& c : list)
      out.push_back(c.id + ":" + std::string(json::write_compact(json::encode(c.state))));
    return out;
  };
  const std::vector<std::string> common = {
      "hardware_identity:\"read_only\"", "cpu_topology:\"read_only\"",
      "system_telemetry:\"read_only\"", "oem_memory_tuning:\"blocked\"",
      "generic_register_access:\"no_go\""};
  const auto with = [&](std::vector<std::string> tail) {
    auto all = common;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const PlatformWindows quiet{
      .vbs_configured = false, .hvci_configured = false, .vbs_running = false};
  const std::vector<VendorComponent> below_master = {
      vendor_component(amd_ryzen_master, "AMD Ryzen Master", "2.1", std::nullopt)};
  const std::vector<VendorComponent> below_sdk = {
      vendor_component(amd_monitoring_sdk, "AMD Ryzen Master Monitoring SDK", "3.0", std::nullopt)};
  EXPECT_EQ(ids_of(build_platform_capabilities(CpuVendor::amd, below_master, quiet)),
            with({"amd_monitoring_sdk:\"dev_only\"", "amd_cpu_tuning:\"blocked\"",
                  "amd_memory_tuning:\"blocked\""}));
  EXPECT_EQ(ids_of(build_platform_capabilities(CpuVendor::amd, below_sdk, quiet)),
            with({"amd_monitoring_sdk:\"no_go\"", "amd_cpu_tuning:\"blocked\"",
                  "amd_memory_tuning:\"blocked\""}));
  EXPECT_EQ(ids_of(build_platform_capabilities(CpuVendor::other, {}, quiet)),
            with({"vendor_cpu_tuning:\"unsupported\""}));

  struct Case {
    const char* what;
    PlatformWindows windows;
    std::vector<VendorComponent> components;
    TuningCapabilityState state;
    std::string reason;
  };
  const std::string tail =
      "；未发现可验证的公共脚本控制、精确回读和恢复契约，不调用 UI "
      "或私有接口；倍率/电压保持只读，可由用户在 "
      "BIOS/XTU 手动应用";
  const std::string vbs = "检测到正在运行或已配置的 VBS/HVCI；不关闭系统安全功能";
  const std::string none =
      "本机未检测到 Intel XTU 安装项；无法确认本机 BIOS 对 XTU "
      "的具体控制项，未验收自动控制接口；倍率/电压保持只读，"
      "可由用户在 BIOS/XTU 手动应用";
  const Case cases[] = {
      {"nothing installed", quiet, {}, TuningCapabilityState::blocked, none},
      {"every flag empty", {}, {}, TuningCapabilityState::blocked, none},
      {"hvci configured", {.hvci_configured = true}, {}, TuningCapabilityState::no_go, vbs},
      {"vbs configured", {.vbs_configured = true}, {}, TuningCapabilityState::no_go, vbs},
      {"vbs running only", {.vbs_running = true}, {}, TuningCapabilityState::no_go, vbs},
      {"xtu with a version",
       quiet,
       {vendor_component(intel_xtu, "Intel\xC2\xAE Extreme Tuning Utility", "7.14.0.15",
                         std::nullopt)},
       TuningCapabilityState::blocked,
       "已检测到 Intel XTU 版本 7.14.0.15" + tail},
      {"xtu without a version",
       quiet,
       {vendor_component(intel_xtu, "Intel XTU", std::nullopt, std::nullopt)},
       TuningCapabilityState::blocked,
       "已检测到 Intel XTU 版本未知" + tail},
      {"two xtu entries: the first in sorted order", quiet,
       sort_vendor_components(
           {vendor_component(intel_xtu, "Intel XTU", "8.0", std::nullopt),
            vendor_component(intel_xtu, "Intel Extreme Tuning Utility", "7.1", std::nullopt)}),
       TuningCapabilityState::blocked, "已检测到 Intel XTU 版本 7.1" + tail},
  };
  for (const Case& c : cases) {
    const auto list = build_platform_capabilities(CpuVendor::intel, c.components, c.windows);
    ASSERT_EQ(list.size(), 7u) << c.what;
    EXPECT_EQ(list[5].id, "intel_xtu_tuning") << c.what;
    EXPECT_EQ(list[5].state, c.state) << c.what;
    EXPECT_EQ(list[5].reason, c.reason) << c.what;
    EXPECT_EQ(list[6].id, "intel_memory_tuning") << c.what;
  }
}

}  // namespace
}  // namespace kova::tuning
