// Task Scheduler's registration from a definition's text. No case registers a task:
// on a PC that would change the user's own scheduler.
#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

class TaskSchedulerContract : public ContractTest {};

TEST_F(TaskSchedulerContract, ADefinitionItCannotReadIsRefusedAndRegistersNothing) {
  auto registered = platform().task_scheduler.register_task("Kova Contract Task", "<Task><Actions>");
  ASSERT_FALSE(registered);
  if (proves("malformed_task_definition_code")) {
    EXPECT_EQ(registered.error().code, kTaskMalformedXml) << os_error_text(registered.error());
  }
}

}  // namespace
}  // namespace kova::contract
