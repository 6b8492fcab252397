// The interface table (GetIfTable2) on every backend.
#include <algorithm>

#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

using NetworkInterfacesContract = ContractTest;

constexpr std::uint32_t kIfTypeSoftwareLoopback = 24;

TEST_F(NetworkInterfacesContract, TheTableIsReadWholeAndReadsTheSameTwice) {
  const InterfaceTableAnswer first = platform().network_interfaces.interface_table();
  ASSERT_EQ(first.status, 0u);
  ASSERT_TRUE(first.rows);
  for (const InterfaceRow& row : *first.rows) {
    EXPECT_LE(row.physical_address_length, row.permanent_physical_address.size());
    EXPECT_NE(row.type, 0u);
  }
  // The first table was given back: a second question gets a table of its own.
  const InterfaceTableAnswer second = platform().network_interfaces.interface_table();
  ASSERT_EQ(second.status, 0u);
  EXPECT_EQ(second.rows, first.rows);
}

TEST_F(NetworkInterfacesContract, TheLoopbackIsASoftwareInterfaceWithoutAnAddress) {
  const InterfaceTableAnswer table = platform().network_interfaces.interface_table();
  ASSERT_TRUE(table.rows);
  const auto loopback = std::ranges::find(*table.rows, kIfTypeSoftwareLoopback, &InterfaceRow::type);
  ASSERT_NE(loopback, table.rows->end());
  EXPECT_EQ(loopback->physical_address_length, 0u);
  EXPECT_FALSE(loopback->hardware_interface);
}

}  // namespace
}  // namespace kova::contract
