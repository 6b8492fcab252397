// The retired hardware commands through the command table: each reads its inputs in
// its listed order (the first that fails answers), then answers the paused message,
// and leaves the data folder as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/command_inputs.h"
#include "json/json.h"
#include "storage/data_folder.h"
#include "support/command_fixture.h"
#include "tuning/paused_message.h"
#include "tuning/pawnio_installer.h"

namespace kova::ipc {
namespace {

std::string paused_text(const std::string& s) { return json::write_compact(json::Value(s)); }

class RetiredHardwareCommandsTest : public testing::CommandTableTest {};

TEST_F(RetiredHardwareCommandsTest, EachReadsItsInputsInOrderThenAnswersThePausedMessage) {
  states_.manage(std::make_shared<tuning::PawnIoInstallerState>(),
                 "kova::tuning::PawnIoInstallerState");
  const auto data_folder = storage::app_data_dir(platform().environment);
  ASSERT_TRUE(data_folder);
  ASSERT_FALSE(testing::host_file_exists(*data_folder));

  const std::string retired = paused_text(tuning::kHardwareTuningPaused);
  const auto missing = [](const char* command, const char* key) {
    return paused_text(app::input_text::missing_key(command, key));
  };
  // An argument error's start: it names the command and the argument.
  const auto invalid = [](const char* command, const char* key) {
    return "\"invalid args `" + std::string(key) + "` for command `" + command + "`: ";
  };
  struct Case {
    const char* command;
    const char* body;
    std::string answer;  // whole, or the start of an argument error (ending in ": ")
  };
  const char* collect = "hardware_tuning_sensor_collect";
  const char* baseline = "hardware_tuning_sensor_baseline";
  const char* installer = "hardware_tuning_pawnio_installer";
  const Case cases[] = {
      {"hardware_tuning_discovery", "{}", retired},
      {"hardware_tuning_discovery", R"({"durationMs":"x","action":17})", retired},
      {"hardware_tuning_sensor_preflight", R"({"rounds":-1})", retired},
      {"hardware_tuning_launch_intel_xtu", R"({"path":"C:\\xtu.exe"})", retired},
      {"hardware_tuning_open_intel_xtu_install", R"({"url":null})", retired},
      {collect, R"({"durationMs":1000,"intervalMs":100})", retired},
      {collect, R"({"durationMs":0,"intervalMs":18446744073709551615,"rounds":"x"})", retired},
      {collect, R"({"durationMs":-1,"intervalMs":100})", invalid(collect, "durationMs")},
      {collect, R"({"durationMs":1.5,"intervalMs":100})", invalid(collect, "durationMs")},
      {collect, R"({"durationMs":"x"})", invalid(collect, "durationMs")},
      {collect, R"({"durationMs":null,"intervalMs":100})", invalid(collect, "durationMs")},
      {collect, "{}", missing(collect, "durationMs")},
      {collect, R"({"durationMs":1000})", missing(collect, "intervalMs")},
      {baseline, R"({"rounds":3,"durationMs":5000,"intervalMs":100})", retired},
      {baseline, R"({"rounds":0,"durationMs":0,"intervalMs":0})", retired},
      {baseline, R"({"rounds":4294967295,"durationMs":1,"intervalMs":1,"extra":[]})", retired},
      {baseline, "{}", missing(baseline, "rounds")},
      {baseline, R"({"rounds":4294967296,"durationMs":1,"intervalMs":1})",
       invalid(baseline, "rounds")},
      {baseline, R"({"rounds":3.5,"durationMs":1,"intervalMs":1})", invalid(baseline, "rounds")},
      {baseline, R"({"rounds":-1,"durationMs":1,"intervalMs":1})", invalid(baseline, "rounds")},
      // The arguments after the first that fails are not looked at.
      {baseline, R"({"rounds":3,"intervalMs":"x"})", missing(baseline, "durationMs")},
      {baseline, R"({"rounds":3,"durationMs":1,"intervalMs":"x"})",
       invalid(baseline, "intervalMs")},
      {installer, R"({"action":"status"})", retired},
      {installer, R"({"action":"uninstall"})", retired},
      {installer, R"({"action":"Status"})", invalid(installer, "action")},
      {installer, "{}", missing(installer, "action")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.body);
    const auto answer = invoke(c.command, c.body);
    EXPECT_FALSE(answer.ok);
    if (c.answer.ends_with(": ")) {
      EXPECT_TRUE(answer.json.starts_with(c.answer)) << answer.json;
    } else {
      EXPECT_EQ(answer.json, c.answer);
    }
  }
  EXPECT_FALSE(testing::host_file_exists(*data_folder));
}

}  // namespace
}  // namespace kova::ipc
