// The contract's test binary: its cases, or, when a children case starts it with
// "--contract-child MODE", the child it plays (contract_child.h).
#include <gtest/gtest.h>

#include <string_view>

#include "platform_contract/contract_child.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--contract-child")
    return kova::contract::play_contract_child(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
