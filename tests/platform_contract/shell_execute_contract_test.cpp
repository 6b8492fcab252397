// The shell's open of a file on every backend: what it says of a file that is not
// there, or that no program opens.
#include "platform/sys_error.h"
#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

using ShellExecuteContract = ContractTest;

TEST_F(ShellExecuteContract, AFileThatIsNotThereIsNotOpened) {
  auto opened = platform().shell_execute.shell_execute(
      "open", in_scratch("Kova_0.1.124_x64-setup.exe"), "/P /UPDATE", 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, win32::kFileNotFound);
}

}  // namespace
}  // namespace kova::contract
