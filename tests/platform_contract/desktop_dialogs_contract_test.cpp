// "Show in folder" of nothing; the dialogs themselves wait for a user's hand.
#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

class DesktopDialogsContract : public ContractTest {};

TEST_F(DesktopDialogsContract, RevealingAPathWithNothingAtItIsFileNotFound) {
  EXPECT_EQ(platform().dialogs.reveal_in_file_manager(in_scratch("missing.json")).error().code,
            win32::kFileNotFound);
}

}  // namespace
}  // namespace kova::contract
