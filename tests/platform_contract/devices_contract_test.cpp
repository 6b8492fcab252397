// The device tree: the root device is always present; made-up identifiers are not.
#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

class DevicesContract : public ContractTest {};

TEST_F(DevicesContract, ADeviceThatIsNotPresentIsNoSuchDevNode) {
  if (!proves("device_nodes")) return;
  auto node = platform().devices.locate_devnode("PCI\\VEN_FFFF&DEV_FFFF\\0&0");
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error(), cm::kNoSuchDevNode);
}

}  // namespace
}  // namespace kova::contract
