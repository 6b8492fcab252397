// Both builds answer the same commands (the application's table, the shell's own rows
// among them, built as the desktop builds it over each build's platform, in order) and replay
// the same journals at start-up, in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/process_services.h"
#include "app/startup_recovery_steps.h"
#include "parity/parity_golden.h"
#include "platform_contract/contract_machine.h"

namespace kova::parity {
namespace {

class CommandTableParity : public contract::ContractTest {};

TEST_F(CommandTableParity, EveryCommandOfTheOtherBuildIsARowHereInTheSameOrder) {
  app::ProcessServices services(platform());
  std::string names;
  for (const app::CommandSpec& row : app::command_table(services))
    names += (names.empty() ? "" : " ") + std::string(row.name);
  // The groups a build once left out are there.
  for (const char* name : {"audio_route_status", "audio_capability_probe", "app_update", "live_player_check_installation",
                           "live_player_update_check"})
    EXPECT_NE((" " + names + " ").find(std::string(" ") + name + " "), std::string::npos) << name;
  // Each command is one row: a second row of a name would answer in place of the first.
  std::vector<std::string> sorted;
  for (const app::CommandSpec& row : app::command_table(services)) sorted.emplace_back(row.name);
  std::ranges::sort(sorted);
  EXPECT_EQ(std::ranges::adjacent_find(sorted), sorted.end()) << "a command listed twice";
  expect_golden("commands", names);
}

TEST_F(CommandTableParity, TheStartUpRecoveryReplaysTheSameJournalsInTheSameOrder) {
  std::string steps;
  for (const app::RecoveryStep& step : app::startup_recovery_steps(std::make_shared<app::ProcessServices>(platform())))
    steps += (steps.empty() ? "" : " | ") + step.prefix;
  EXPECT_NE(steps.find("组件切换恢复日志处理失败"), std::string::npos) << "the component switch's replay";
  expect_golden("start-up recovery steps", steps);
}

}  // namespace
}  // namespace kova::parity
