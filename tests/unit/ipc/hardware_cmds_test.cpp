// The hardware recovery status through the command table: the start-up byte as the
// recovery left it, and the application records read on every call.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/command_inputs.h"
#include "app/startup_recovery.h"
#include "json/json.h"
#include "storage/atomic_writer.h"
#include "support/command_fixture.h"
#include "tuning/power_limit/application_status.h"

namespace kova::ipc {
namespace {

class HardwareRecoveryStatusTest : public testing::CommandTableTest {
 protected:
  std::shared_ptr<app::StartupRecoveryState> manage_startup() {
    auto startup = std::make_shared<app::StartupRecoveryState>();
    states_.manage(startup, "StartupRecoveryState");
    return startup;
  }
};

TEST_F(HardwareRecoveryStatusTest, CarriesTheStartupByteAsItStandsAndIgnoresArguments) {
  const auto unmanaged = invoke("hardware_tuning_recovery_status");
  EXPECT_FALSE(unmanaged.ok);
  EXPECT_EQ(unmanaged.json, json::write_compact(json::Value(app::input_text::state_not_managed(
                                "hardware_tuning_recovery_status", "startup"))));
  const auto startup = manage_startup();
  for (const std::uint8_t status : {0, 2, 1}) {
    startup->status->store(status);
    const auto answer =
        invoke("hardware_tuning_recovery_status", R"({"action":"restore_intel_pl2","extra":[1]})");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, R"({"pl1_recorded":false,"pl2_recorded":false,"startup_status":)" +
                               std::to_string(status) + "}");
  }
}

TEST_F(HardwareRecoveryStatusTest, EachLimitIsRecordedOnlyWhileItsOwnRecordIsActive) {
  manage_startup()->status->store(1);
  storage::AtomicWriter writer(platform().files, platform().directories, platform().random);
  tuning::power_limit::IntelPowerLimitApplicationStatus record{
      1, true, 95,       125,      95, 0x00DF87E800DD83E8ULL, 0x00DF87E800DD82F8ULL,
      2, 1,    "active", "applied"};
  auto& env = platform().environment;
  ASSERT_TRUE(tuning::power_limit::write_pl2_application_status(writer, env, record));
  EXPECT_EQ(invoke("hardware_tuning_recovery_status").json,
            R"({"pl1_recorded":false,"pl2_recorded":true,"startup_status":1})");
  record.active = false;
  record.state = "pending";
  ASSERT_TRUE(tuning::power_limit::write_pl1_application_status(writer, env, record));
  EXPECT_EQ(invoke("hardware_tuning_recovery_status").json,
            R"({"pl1_recorded":false,"pl2_recorded":true,"startup_status":1})");
  ASSERT_TRUE(tuning::power_limit::delete_pl2_application_status(env, platform().files));
  record.active = true;
  ASSERT_TRUE(tuning::power_limit::write_pl1_application_status(writer, env, record));
  EXPECT_EQ(invoke("hardware_tuning_recovery_status").json,
            R"({"pl1_recorded":true,"pl2_recorded":false,"startup_status":1})");
}

}  // namespace
}  // namespace kova::ipc
