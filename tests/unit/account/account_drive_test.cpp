// The account stand-in as its own process on the test's machine: one answer per step,
// the request going over TLS to the outside services of the same machine.
#include <gtest/gtest.h>

#include "account/saved_credentials.h"
#include "json/json.h"
#include "platform/sim/machine/fault_plan.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"
#include "support/outside_services_process.h"

namespace kova::account {
namespace {

// Runs the drive program for real, so exit codes, argument checks and crashes are seen from
// outside the process. Script and answers pass through files under root_.
class AccountDriveProcess : public kova::testing::SimTest {
 protected:
  // Writes the script, runs the program and gives back its exit code with the parsed answers. The
  // value stays null when no out.json exists. The file is read whatever the exit code was, so look
  // at the answers only after checking for code 0.
  std::pair<int, json::Value> drive(const std::string& script, std::vector<std::string> args = {}) {
    kova::testing::write_host_file(root_ + "/script.json", script);
    // An empty list stands for the usual two paths; a test of the argument check passes its own
    // list, which replaces both.
    if (args.empty()) args = {root_ + "/script.json", root_ + "/out.json"};
    const auto r = kova::testing::ModeRunner(root_, KOVA_ACCOUNT_DRIVE).run(args);
    json::Value out;
    if (kova::testing::host_file_exists(root_ + "/out.json"))
      out = *json::parse(kova::testing::read_host_file(root_ + "/out.json"));
    return {r.exit_code, out};
  }
};

TEST_F(AccountDriveProcess, AnswersEachStepAndReachesTheServices) {
  kova::testing::OutsideServices services(root_);
  ASSERT_TRUE(services.start()) << services.first_output();
  // Fixes the login answer so that the tokens in the fourth result are known. The logout path gets
  // no fault and is answered by the service itself.
  services.control(R"({"op":"fault","path":"/api/v1/auth/login","answer":{"status":200,"body":{"accessToken":"a","refreshToken":"r","expiresIn":60}}})");
  const auto [code, out] = drive(R"([
    {"op":"resolve_account_endpoint"},
    {"op":"resolve_account_endpoint","account":{"endpoint":"  "}},
    {"op":"join_account_url","path":"api/v1/auth/login"},
    {"op":"request","method":"POST","path":"api/v1/auth/login","body":{"account":"ann"},"reader":"session"},
    {"op":"request","method":"POST","path":"api/v1/auth/logout","reader":"account"},
    {"op":"deserialize_account_request","args":{"request":{"action":"logout"}}},
    {"op":"check_community_request","request":{"action":"reaction","id":"x","value":9}},
    {"op":"sim","request":{"op":"if_table","rows":[]}}
  ])");
  ASSERT_EQ(code, 0) << json::write_compact(out);
  // Answers match steps by position. A step that ends in an error still fills its place and leaves
  // the exit code at 0, as the fifth and seventh do.
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(json::write_compact(*out.at(0)), R"({"value":"https://service.kova.example/"})");
  EXPECT_EQ(json::write_compact(*out.at(1)), R"({"value":null})");
  EXPECT_EQ(json::write_compact(*out.at(2)), R"({"value":"https://service.kova.example/api/v1/auth/login"})");
  EXPECT_EQ(json::write_compact(*out.at(3)), R"({"value":{"accessToken":"a","refreshToken":"r"}})");
  EXPECT_EQ(json::write_compact(*out.at(4)),
            R"({"error":{"message":"登录已失效，请重新登录。","unauthorized":true,"retryable":false}})");
  EXPECT_EQ(json::write_compact(*out.at(5)), R"({"value":{"action":"logout"}})");
  // Both the id "x" and the value 9 are unacceptable; the message shows that the id is checked
  // first.
  EXPECT_EQ(json::write_compact(*out.at(6)),
            R"({"error":{"message":"方案编号无效。","unauthorized":false,"retryable":false}})");
  EXPECT_EQ(json::write_compact(*out.at(7)), R"({"value":{"rows":0}})");
}

TEST_F(AccountDriveProcess, IdentitiesAreStableAcrossRunsAndBadScriptsAreRefused) {
  const auto [first_code, first] = drive(R"([{"op":"build_device_identity"},{"op":"new_account_state"}])");
  const auto [second_code, second] = drive(R"([{"op":"build_device_identity"},{"op":"new_account_state"}])");
  ASSERT_EQ(first_code, 0);
  ASSERT_EQ(second_code, 0);
  // The device identity must come out the same in two separate processes, while each new account
  // state must differ.
  EXPECT_EQ(json::write_compact(*first.at(0)), json::write_compact(*second.at(0)));
  EXPECT_NE(json::write_compact(*first.at(1)), json::write_compact(*second.at(1)));
  EXPECT_EQ(drive(R"([{"no_op":1}])").first, 1);
  EXPECT_EQ(drive("", {"only-one-argument"}).first, 2);
}

// A process that dies at any step of a save leaves the complete old record.
TEST_F(AccountDriveProcess, ACrashInsideASaveLeavesTheOldRecord) {
  // The record that every crashed save below must leave untouched. It is written once, so each
  // round also depends on the rounds before it.
  const std::string first = R"([{"op":"save_credentials","account":"ann","password":"old secret"}])";
  ASSERT_EQ(drive(first).first, 0);
  for (const char* step :
       {"CryptProtectData", "NtCreateFile", "WriteFile", "FlushFileBuffers", "SetFileInformationByHandle"}) {
    kova::testing::write_host_file(root_ + "/script.json",
                                   R"([{"op":"save_credentials","account":"bob","password":"new secret"}])");
    const auto r = kova::testing::ModeRunner(root_, KOVA_ACCOUNT_DRIVE)
                       .run({root_ + "/script.json", root_ + "/out.json"}, {{"KOVA_SIM_FAULTS", std::string("crash:") + step}});
    // The special exit code proves that the run really died at the named step; a save that never
    // reached it would end differently.
    EXPECT_EQ(r.exit_code, platform::sim::kCrashExitCode) << step;
    auto saved = load_saved_credentials(platform());
    // Two checks in one: the load succeeded, and it found a record.
    ASSERT_TRUE(saved && *saved) << step;
    EXPECT_EQ((*saved)->account, "ann") << step;
    EXPECT_EQ((*saved)->password.reveal(), "old secret") << step;
  }
}

}  // namespace
}  // namespace kova::account
