// Power schemes through powrprof: the active scheme, a copy of it whose processor
// setting is changed and read back, and the copy removed again.
#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

// Finds the active power scheme by enumeration, then writes a processor setting in a duplicate and
// deletes it, so the active scheme itself is only read. The fixture skips both tests on a backend
// without power schemes. The scheme calls answer Win32 codes and fill the caller's pointers, so
// the code is checked before a result is used.
const Guid kProcessorSubgroup = *guid_from_text("54533251-82be-4824-96c1-47b60b740d00");
const Guid kMinimumProcessorState = *guid_from_text("893dee8e-2bef-41e0-89c6-b55d0929964c");

class PowerContract : public ContractTest {
 protected:
  void SetUp() override {
    ContractTest::SetUp();
    // Skipping in SetUp() keeps the test body from running at all.
    if (!proves("power_schemes")) GTEST_SKIP() << "no power schemes on this backend";
  }
  PowerSchemes& power() { return platform().power; }
};

TEST_F(PowerContract, TheActiveSchemeIsAmongTheEnumeratedOnes) {
  auto active = read_active_scheme_guid(power());
  ASSERT_TRUE(active) << active.error().code;
  bool found = false;
  std::uint32_t code = win32::kSuccess;
  // Any code but success ends the walk: with three schemes, indexes 0 to 2 succeed and 3 answers
  // kNoMoreItems.
  for (std::uint32_t index = 0; code == win32::kSuccess; ++index) {
    Guid scheme;
    // The call takes the size by pointer and may change it, so it is set anew on each pass.
    std::uint32_t size = sizeof scheme;
    code = power().enumerate(nullptr, nullptr, PowerAccess::scheme, index, reinterpret_cast<std::uint8_t*>(&scheme),
                             &size);
    found = found || (code == win32::kSuccess && scheme == *active);
  }
  EXPECT_EQ(code, win32::kNoMoreItems);
  EXPECT_TRUE(found);

  // Two bytes hold a single UTF-16 unit, too little for a name and its terminator. The call must
  // raise size to what it needs.
  std::uint32_t size = 2;
  std::uint8_t small[2];
  EXPECT_EQ(power().read_friendly_name(&*active, nullptr, nullptr, small, &size), win32::kMoreData);
  EXPECT_GT(size, 2u);
}

TEST_F(PowerContract, ACopyOfTheActiveSchemeTakesItsOwnValuesAndGoesAway) {
  auto active = read_active_scheme_guid(power());
  ASSERT_TRUE(active);
  Guid* copy = nullptr;
  ASSERT_EQ(power().duplicate_scheme(&*active, &copy), win32::kSuccess);
  ASSERT_NE(copy, nullptr);
  // The GUID is copied out before the allocated one is freed; copy must not be used after that.
  const Guid scheme = *copy;
  power().local_free(copy);

  std::uint32_t original = 0;
  ASSERT_EQ(power().read_ac_value_index(&*active, &kProcessorSubgroup, &kMinimumProcessorState, &original),
            win32::kSuccess);
  // Always differs from the original: 42 becomes 43, anything else becomes 42. A write that did
  // nothing is therefore caught.
  const std::uint32_t changed = original == 42 ? 43 : 42;
  ASSERT_EQ(power().write_ac_value_index(&scheme, &kProcessorSubgroup, &kMinimumProcessorState, changed),
            win32::kSuccess);
  std::uint32_t read_back = 0;
  EXPECT_EQ(power().read_ac_value_index(&scheme, &kProcessorSubgroup, &kMinimumProcessorState, &read_back),
            win32::kSuccess);
  EXPECT_EQ(read_back, changed);
  // The setting is a percentage, so 101 is the first value past its end.
  EXPECT_EQ(power().write_ac_value_index(&scheme, &kProcessorSubgroup, &kMinimumProcessorState, 101),
            win32::kInvalidParameter);
  // The active scheme must still hold its own value after the write to the copy.
  EXPECT_EQ(power().read_ac_value_index(&*active, &kProcessorSubgroup, &kMinimumProcessorState, &read_back),
            win32::kSuccess);
  EXPECT_EQ(read_back, original);

  EXPECT_EQ(power().delete_scheme(&scheme), win32::kSuccess);
  EXPECT_NE(power().read_ac_value_index(&scheme, &kProcessorSubgroup, &kMinimumProcessorState, &read_back),
            win32::kSuccess);
}

}  // namespace
}  // namespace kova::contract
