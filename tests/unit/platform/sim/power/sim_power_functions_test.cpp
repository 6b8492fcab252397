// The simulated power functions behave as Windows' do: buffers, domains,
// attributes, templates and copies.
#include <gtest/gtest.h>

#include <cstring>

#include "core/text.h"
#include "platform/sim/power/sim_power_state_json.h"
#include "support/sim_test.h"

namespace kova::testing {
namespace {

using platform::Guid;
namespace win32 = platform::win32;

// Calls the power functions in the style of Windows: GUIDs by pointer, a status as the result, and
// values, sizes or allocations through output parameters. Each test reads or writes a scheme and
// then checks what a later read returns, in places after a restart or in the machine's state. The
// fixture's TearDown checks after every test that all memory the functions handed out was freed.
// The last test looks at the same settings through the output of powercfg.
constexpr const char* kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";
constexpr const char* kUltimate = "e9a42b02-d5df-448d-aa00-03f14749eb61";
constexpr const char* kProcessor = "54533251-82be-4824-96c1-47b60b740d00";
constexpr const char* kMinCores = "0cc5b647-c1df-4637-891a-dec35c318583";
constexpr const char* kIdleDisable = "5d76a2ca-e8c0-402f-a133-2158492d58ad";
constexpr const char* kGpuPreference = "dd848b2a-8a5d-4451-9ae2-39cd41658f6c";
constexpr const char* kGraphics = "5fb4938d-1ee8-4b0f-9a3c-5036b0ab995c";
constexpr const char* kPasswordOnWake = "0e796bdb-100d-47d6-a2d5-f7d2daa51f51";

// The text must be a valid GUID, since the result is used unchecked. Callers keep it in a local
// because the power functions take addresses.
Guid g(const char* text) { return *platform::guid_from_text(text); }

// The byte form the name functions use: two bytes a unit, low byte first, with a two-byte NUL
// unless told otherwise. "Balanced" gives 8 * 2 + 2 = 18 bytes.
std::vector<std::uint8_t> utf16(const std::string& text, bool nul = true) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : text::utf8_to_utf16(text)) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  if (nul) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

class SimPowerFunctionsTest : public SimTest {
 protected:
  void TearDown() override {
    // Asked before the base class tears down, and only if the test has a host at all.
    if (host_) { EXPECT_EQ(host().power().unreleased_allocations(), 0u); }
    SimTest::TearDown();
  }
  platform::PowerSchemes& power() { return platform().power; }
  // The GUIDs are copied into locals so that they have addresses to pass for the length of the
  // call.
  std::uint32_t ac(const char* scheme, const char* subgroup, const char* setting, std::uint32_t* value) {
    const Guid s = g(scheme), sub = g(subgroup), set = g(setting);
    return power().read_ac_value_index(&s, &sub, &set, value);
  }
};

TEST_F(SimPowerFunctionsTest, TextBuffersAnswerTheSizeTheyNeed) {
  const Guid scheme = g(kBalanced);
  const auto expected = utf16("Balanced");
  std::uint32_t size = 0;
  // Without a buffer the call succeeds and only reports the size, the terminating NUL included.
  EXPECT_EQ(power().read_friendly_name(&scheme, nullptr, nullptr, nullptr, &size), win32::kSuccess);
  EXPECT_EQ(size, expected.size());
  std::vector<std::uint8_t> small(4);
  // The size works both ways: it goes in as the buffer's 4 bytes and comes back as the 18 that are
  // needed.
  size = 4;
  EXPECT_EQ(power().read_friendly_name(&scheme, nullptr, nullptr, small.data(), &size), win32::kMoreData);
  EXPECT_EQ(size, expected.size());
  std::vector<std::uint8_t> exact(expected.size());
  // Takes the size left by the refused call as its input; it matches the buffer exactly, and
  // exactly enough must do.
  EXPECT_EQ(power().read_friendly_name(&scheme, nullptr, nullptr, exact.data(), &size), win32::kSuccess);
  EXPECT_EQ(exact, expected);

  // What follows the first NUL of a written name is not part of it; the rest reads
  // back byte for byte.
  auto written = utf16("省电 ✓");
  const auto tail = utf16("junk", false);
  written.insert(written.end(), tail.begin(), tail.end());
  // The size passed covers the junk too: 18 bytes, of which the first 10 are the name and its NUL.
  ASSERT_EQ(power().write_friendly_name(&scheme, nullptr, nullptr, written.data(),
                                        static_cast<std::uint32_t>(written.size())),
            win32::kSuccess);
  std::vector<std::uint8_t> back(64);
  // More room than needed, so the size coming back shows how much was kept, and the buffer is cut
  // to it before the comparison.
  size = 64;
  ASSERT_EQ(power().read_friendly_name(&scheme, nullptr, nullptr, back.data(), &size), win32::kSuccess);
  back.resize(size);
  EXPECT_EQ(back, utf16("省电 ✓"));
}

TEST_F(SimPowerFunctionsTest, RangesAndOptionsAnswerByKind) {
  const Guid processor = g(kProcessor), cores = g(kMinCores), idle = g(kIdleDisable);
  // Starts at a value that neither limit has, so a call that wrote nothing would be noticed.
  std::uint32_t value = 99;
  EXPECT_EQ(power().read_value_min(&processor, &cores, &value), win32::kSuccess);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(power().read_value_max(&processor, &cores, &value), win32::kSuccess);
  EXPECT_EQ(value, 100u);
  // This setting is a list of options and has no range, so it has no minimum to report.
  EXPECT_EQ(power().read_value_min(&processor, &idle, &value), win32::kFileNotFound);

  const Guid graphics = g(kGraphics), gpu = g(kGpuPreference);
  std::uint8_t name[128];
  std::uint32_t size = sizeof name;
  EXPECT_EQ(power().read_possible_friendly_name(&graphics, &gpu, 2, name, &size), win32::kSuccess);
  // Set again before each call, because the previous one replaced it with the length of its
  // answer.
  size = sizeof name;
  EXPECT_EQ(power().read_possible_friendly_name(&graphics, &gpu, 1, name, &size), win32::kFileNotFound)
      << "the gap between the options";
  std::uint32_t type = 0;
  std::uint8_t data[8] = {};
  size = sizeof data;
  ASSERT_EQ(power().read_possible_value(&graphics, &gpu, &type, 2, data, &size), win32::kSuccess);
  EXPECT_EQ(type, 4u);
  EXPECT_EQ(size, 4u);
  // The index comes back as a four-byte number with the low byte first, so the first byte is
  // enough to recognise 2.
  EXPECT_EQ(data[0], 2u) << "an option without data of its own is its index";
}

TEST_F(SimPowerFunctionsTest, WritesStayInsideTheDomainAndReadBack) {
  const Guid scheme = g(kBalanced), processor = g(kProcessor), cores = g(kMinCores), idle = g(kIdleDisable);
  // One above the maximum of 100. The next line does the same for a setting made of options, where
  // 2 is not one of them.
  EXPECT_EQ(power().write_ac_value_index(&scheme, &processor, &cores, 101), win32::kInvalidParameter);
  EXPECT_EQ(power().write_dc_value_index(&scheme, &processor, &idle, 2), win32::kInvalidParameter);
  EXPECT_EQ(power().write_ac_value_index(&scheme, &processor, &cores, 37), win32::kSuccess);
  std::uint32_t value = 0;
  EXPECT_EQ(ac(kBalanced, kProcessor, kMinCores, &value), win32::kSuccess);
  EXPECT_EQ(value, 37u);

  // A machine that caps the value keeps a clamped one and says nothing.
  host().power().clamp_writes(kMinCores, 0, 30);
  // 90 is within the setting's own range and passes the check; only then does the cap bring it
  // down to 30. A caller has to read back to learn what was kept.
  EXPECT_EQ(power().write_ac_value_index(&scheme, &processor, &cores, 90), win32::kSuccess);
  EXPECT_EQ(ac(kBalanced, kProcessor, kMinCores, &value), win32::kSuccess);
  EXPECT_EQ(value, 30u);

  // The settings outside any subgroup answer to null and to NO_SUBGROUP_GUID alike.
  const Guid password = g(kPasswordOnWake), none = g("fea3413e-7e05-4911-9a71-700331f1c294");
  // Written without a subgroup and read with the GUID that stands for none, so both must lead to
  // the same stored value.
  ASSERT_EQ(power().write_dc_value_index(&scheme, nullptr, &password, 0), win32::kSuccess);
  EXPECT_EQ(power().read_dc_value_index(&scheme, &none, &password, &value), win32::kSuccess);
  // The variable still held 30 from the read before, so zero shows that it was filled anew.
  EXPECT_EQ(value, 0u);

  // Starts again from what was stored, which shows that the clamped value was saved and not just
  // held in memory.
  restart();
  EXPECT_EQ(ac(kBalanced, kProcessor, kMinCores, &value), win32::kSuccess);
  EXPECT_EQ(value, 30u) << "kept in the state file";
}

TEST_F(SimPowerFunctionsTest, AttributesBelongToTheSettingNotTheScheme) {
  const Guid processor = g(kProcessor), cores = g(kMinCores), unknown = g("00000000-0000-4000-8000-00000000dead");
  // The attributes take no scheme in the call. This setting starts out hidden, which the powercfg
  // test also depends on.
  EXPECT_EQ(power().read_setting_attributes(&processor, &cores), platform::kPowerAttributeHide);
  // The result is the attributes themselves, so an unknown setting reads as zero, while a write to
  // it can report that it was not found.
  EXPECT_EQ(power().read_setting_attributes(&processor, &unknown), 0u);
  EXPECT_EQ(power().write_setting_attributes(&processor, &unknown, 2), win32::kFileNotFound);
  ASSERT_EQ(power().write_setting_attributes(&processor, &cores, 2), win32::kSuccess);
  EXPECT_EQ(power().read_setting_attributes(&processor, &cores), 2u);
  // The injected error reads as zero too, although the setting holds 2. A caller cannot tell a
  // failure from a setting without attributes.
  faults().fail_next("PowerReadSettingAttributes", win32::kAccessDenied);
  EXPECT_EQ(power().read_setting_attributes(&processor, &cores), 0u) << "no error channel";
}

TEST_F(SimPowerFunctionsTest, SchemesAreCopiedWhole) {
  // A copy under a system-chosen identity comes back allocated.
  const Guid ultimate = g(kUltimate);
  // A null pointer asks the function to choose the GUID and allocate it; the caller then owns that
  // memory.
  Guid* chosen = nullptr;
  ASSERT_EQ(power().duplicate_scheme(&ultimate, &chosen), win32::kSuccess);
  ASSERT_TRUE(chosen);
  // Copied out first, since the allocation is freed before the identity is last used.
  const Guid copy = *chosen;
  // The top four bits of the third field carry the version of a GUID.
  EXPECT_EQ(copy.data3 >> 12, 4u) << "a version-4 GUID";
  EXPECT_EQ(host().power().unreleased_allocations(), 1u);
  // Null means that the memory was freed. A pointer that was never allocated comes back unchanged,
  // as the next check shows.
  EXPECT_EQ(power().local_free(chosen), nullptr);
  int not_allocated = 0;
  EXPECT_EQ(power().local_free(&not_allocated), &not_allocated);

  // Index 3 is the template's place among the machine's schemes, so the test depends on their
  // order. The copy is appended at the end, where back() finds it.
  const auto original = machine().with_state(platform::sim::MachineArea::power, [](const auto& s) { return s.power.schemes[3]; });
  const auto copied = machine().with_state(platform::sim::MachineArea::power, [&](const auto& s) { return s.power.schemes.back(); });
  EXPECT_EQ(copied.guid, platform::guid_text(copy));
  EXPECT_EQ(copied.name, original.name);
  EXPECT_EQ(copied.description, original.description);
  // Compared as compact JSON text, which covers all values of the scheme at once.
  EXPECT_EQ(json::to_compact(copied.values), json::to_compact(original.values));
  EXPECT_TRUE(copied.enumerated);

  // The copy is listed and can run; its template is neither.
  EXPECT_EQ(power().set_active_scheme(&copy), win32::kSuccess);
  EXPECT_EQ(power().set_active_scheme(&ultimate), win32::kFileNotFound);
  // The active scheme cannot be deleted, so another has to be activated before the delete below
  // can succeed.
  EXPECT_EQ(power().delete_scheme(&copy), win32::kAccessDenied);
  const Guid balanced = g(kBalanced);
  ASSERT_EQ(power().set_active_scheme(&balanced), win32::kSuccess);
  EXPECT_EQ(power().delete_scheme(&copy), win32::kSuccess);
  // The second delete finds nothing, which shows that the first one really removed the copy.
  EXPECT_EQ(power().delete_scheme(&copy), win32::kFileNotFound);
}

TEST_F(SimPowerFunctionsTest, PowercfgListsHiddenSettingsOnlyWhenAskedFor) {
  // Returns only the printed text, as the checks below look for GUIDs and messages in it.
  const auto run = [&](std::vector<std::string> args) {
    platform::ChildRequest request;
    request.program = "C:\\Windows\\System32\\powercfg.exe";
    request.args = std::move(args);
    return platform().system_programs.run(request)->stdout_data;
  };
  // The minimum cores setting is hidden by its attributes, so a plain query of the subgroup leaves
  // it out. The /qh form shows it, and so does a query that names the setting itself.
  EXPECT_EQ(run({"/query", "SCHEME_CURRENT", "SUB_PROCESSOR"}).find(kMinCores), std::string::npos);
  EXPECT_NE(run({"/qh", "SCHEME_CURRENT", "SUB_PROCESSOR"}).find(kMinCores), std::string::npos);
  EXPECT_NE(run({"/query", "SCHEME_CURRENT", "SUB_PROCESSOR", "CPMINCORES"}).find(kMinCores), std::string::npos);
  // The option numbers powercfg prints are the options' own, gaps included.
  const auto gpu = run({"/query", "SCHEME_CURRENT", kGraphics, kGpuPreference});
  // The second option carries number 2 since 1 is the gap. Numbering by position would print 001
  // here.
  EXPECT_NE(gpu.find("Possible Setting Index: 002\r\n      Possible Setting Friendly Name: Force power-saving graphics"),
            std::string::npos)
      << gpu;
  // The template is not listed, so powercfg answers as if it did not exist, although it can be
  // copied.
  EXPECT_EQ(run({"/query", kUltimate}), "The power scheme, subgroup or setting specified does not exist.\r\n");
}

}  // namespace
}  // namespace kova::testing
