/*
 * Runs the simulated powercfg program and reads the same settings back through the power
 * functions, so the two are checked against each other. One test writes an index by command line,
 * compares the /query text in full and reads the value again after a restart. The other checks the
 * exit code and message of refused commands, then the range and the aliases of a processor
 * setting.
 */
#include <gtest/gtest.h>

#include "support/sim_test.h"

namespace kova::testing {
namespace {

constexpr const char* kUsb = "2a737441-1930-4402-8d77-b2bebba308a3";
constexpr const char* kSuspend = "48e6b7a6-50f5-4782-a5d4-53bb8f07e226";

class SimPowerTest : public SimTest {
 protected:
  // A command that powercfg refuses still gives an outcome, with exit code 1 and a message on
  // stdout. The expectation here fails only when the program could not be run at all.
  platform::ChildOutcome powercfg(std::vector<std::string> args) {
    platform::ChildRequest request;
    request.program = "C:\\Windows\\System32\\POWERCFG.EXE";
    request.args = std::move(args);
    auto outcome = platform().system_programs.run(request);
    EXPECT_TRUE(outcome);
    return *outcome;
  }
  // The AC or DC index, or the failing code.
  std::uint32_t read_index(bool ac, const platform::Guid& scheme, const char* subgroup,
                           const char* setting) {
    const auto sub = *platform::guid_from_text(subgroup);
    const auto set = *platform::guid_from_text(setting);
    std::uint32_t value = 0;
    auto& power = platform().power;
    const auto code = ac ? power.read_ac_value_index(&scheme, &sub, &set, &value)
                         : power.read_dc_value_index(&scheme, &sub, &set, &value);
    // The tag in the high half keeps a failure from passing for an index: code 2 comes back as
    // 0xDEAD0002, which none of the expected values 0, 1 and 50 can match.
    return code == 0 ? value : 0xDEAD0000u | code;
  }
};

TEST_F(SimPowerTest, PowercfgAndThePowerFunctionsShareOneSchemeStoreThatSurvivesARestart) {
  auto done = powercfg({"/setacvalueindex", "SCHEME_CURRENT", kUsb, kSuspend, "0"});
  EXPECT_EQ(done.exit_code, 0);
  const auto scheme = platform::read_active_scheme_guid(platform().power);
  ASSERT_TRUE(scheme);
  EXPECT_EQ(platform::guid_text(*scheme), "381b4222-f694-41f0-9685-ff5bb260df2e");
  EXPECT_EQ(read_index(true, *scheme, kUsb, kSuspend), 0u);
  // The command wrote the AC side alone, so DC must still hold its 1.
  EXPECT_EQ(read_index(false, *scheme, kUsb, kSuspend), 1u);

  EXPECT_EQ(powercfg({"/query", "SCHEME_CURRENT", kUsb, kSuspend}).stdout_data,
            "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)\r\n"
            "  GUID Alias: SCHEME_BALANCED\r\n"
            "  Subgroup GUID: 2a737441-1930-4402-8d77-b2bebba308a3  (USB settings)\r\n"
            "    Power Setting GUID: 48e6b7a6-50f5-4782-a5d4-53bb8f07e226  (USB selective suspend "
            "setting)\r\n"
            "      Possible Setting Index: 000\r\n"
            "      Possible Setting Friendly Name: Disabled\r\n"
            "      Possible Setting Index: 001\r\n"
            "      Possible Setting Friendly Name: Enabled\r\n"
            "    Current AC Power Setting Index: 0x00000000\r\n"
            "    Current DC Power Setting Index: 0x00000001\r\n\r\n");

  // read_index asks platform() anew on each call, so the read below holds no reference from before
  // the restart.
  restart();
  EXPECT_EQ(read_index(true, *scheme, kUsb, kSuspend), 0u);
}

TEST_F(SimPowerTest, PowercfgRefusesUnknownItemsAndIndicesOutsideTheSetting) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  // The setting has the indices 0 and 1, so 2 is the first one out of range. A bad value or verb
  // gets the parameter message, while a well-formed name or GUID that matches nothing gets the
  // other.
  const Case cases[] = {
      {{"/setacvalueindex", "SCHEME_CURRENT", kUsb, kSuspend, "2"},
       "Invalid Parameters -- try \"/?\" for help\r\n"},
      {{"/setdcvalueindex", "SCHEME_CURRENT", kUsb, "00000000-0000-0000-0000-000000000000", "0"},
       "The power scheme, subgroup or setting specified does not exist.\r\n"},
      {{"/setactive", "SCHEME_NOPE"},
       "The power scheme, subgroup or setting specified does not exist.\r\n"},
      {{"/frobnicate"}, "Invalid Parameters -- try \"/?\" for help\r\n"},
  };
  for (const auto& c : cases) {
    const auto outcome = powercfg(c.args);
    EXPECT_EQ(outcome.exit_code, 1) << c.args[0];
    EXPECT_EQ(outcome.stdout_data, c.out) << c.args[0];
  }
  // The processor subgroup and settings answer to their aliases, the range's limits hold.
  EXPECT_EQ(
      powercfg({"/setacvalueindex", "SCHEME_MIN", "SUB_PROCESSOR", "CPMINCORES", "101"}).exit_code,
      1);
  // 0x32 is hexadecimal for the 50 read back below. That read goes by GUID, which shows that the
  // three aliases name the same items.
  EXPECT_EQ(
      powercfg({"/setacvalueindex", "SCHEME_MIN", "SUB_PROCESSOR", "CPMINCORES", "0x32"}).exit_code,
      0);
  EXPECT_EQ(read_index(true, *platform::guid_from_text("8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"),
                       "54533251-82be-4824-96c1-47b60b740d00",
                       "0cc5b647-c1df-4637-891a-dec35c318583"),
            50u);
}

}  // namespace
}  // namespace kova::testing
