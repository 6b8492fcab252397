// The contract's test binary: its cases, or, when a children case starts it with
// "--contract-child MODE", the child it plays (contract_child.h).
#include <gtest/gtest.h>

#include <string_view>

#ifdef _WIN32
#include <windows.h>

#include <process.h>
#else
#include <unistd.h>
#endif

#include "platform_contract/contract_child.h"

namespace kova::contract {

// The holder inherits this child's standard streams as any program it starts would.
void leave_a_holder() {
#ifdef _WIN32
  char self[MAX_PATH];
  if (GetModuleFileNameA(nullptr, self, MAX_PATH) == 0) return;
  (void)_spawnl(_P_NOWAIT, self, self, "--contract-child", "hold", nullptr);
#else
  if (::fork() == 0) {
    ::execl("/proc/self/exe", "contract-child", "--contract-child", "hold", static_cast<char*>(nullptr));
    ::_exit(127);
  }
#endif
}

}  // namespace kova::contract

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--contract-child")
    return kova::contract::play_contract_child(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
