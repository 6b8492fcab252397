#include "games/probes/probe_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "games/probes/privilege_holder.h"
#include "support/sim_test.h"

namespace kova::games::probes {
namespace {

TEST(ProbeTextTest, StatusCodesAndPriorityNames) {
  EXPECT_EQ(format_hex_code(0xC0000022), "0xC0000022");
  EXPECT_EQ(format_hex_code(0), "0x00000000");
  struct Case {
    std::string name, expected;
  };
  const Case cases[] = {
      {priority_class_name(0x20), "Normal"},
      {priority_class_name(0x80), "High"},
      {priority_class_name(0x8000), "0x00008000"},
      {priority_class_name(0x100), "0x00000100"},
      {io_priority_name(0), "VeryLow"},
      {io_priority_name(3), "High"},
      {io_priority_name(4), "Critical"},
      {io_priority_name(7), "Unknown(7)"},
      {thread_priority_name(-15), "Idle"},
      {thread_priority_name(1), "AboveNormal"},
      {thread_priority_name(15), "TimeCritical"},
      {thread_priority_name(-7), "Unknown(-7)"},
      {gpu_priority_class_name(0), "Idle"},
      {gpu_priority_class_name(5), "Realtime"},
      {gpu_priority_class_name(6), "Unknown(6)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, c.expected);
}

constexpr std::uint32_t kBasePriorityLuid = 14;

class PrivilegeHolderTest : public testing::SimTest {
 protected:
  // What the token says of the base-priority privilege now.
  std::optional<std::uint32_t> attributes() {
    auto& security = platform().security;
    auto token = security.open_current_process_token(platform::kTokenQuery);
    EXPECT_TRUE(token);
    std::optional<std::uint32_t> out;
    const auto held = security.token_privileges(*token).value();
    for (const auto& p : held)
      if (p.luid.low_part == kBasePriorityLuid) out = p.attributes;
    EXPECT_TRUE(security.close_token(*token));
    return out;
  }
  PrivilegeHolder holder_;
};

TEST_F(PrivilegeHolderTest, OverlappingGuardsLeaveThePrivilegeOnUntilTheLastEnds) {
  ASSERT_EQ(attributes(), 0u);
  std::optional<PrivilegeGuard> first(holder_.enable(platform().security, kIncreaseBasePriority).value());
  std::optional<PrivilegeGuard> second(holder_.enable(platform().security, kIncreaseBasePriority).value());
  EXPECT_EQ(holder_.holders(kIncreaseBasePriority), 2u);
  EXPECT_EQ(attributes(), platform::kPrivilegeEnabled);
  // The first to end is not the last: the other's change still needs it.
  first.reset();
  EXPECT_EQ(attributes(), platform::kPrivilegeEnabled);
  second.reset();
  EXPECT_EQ(attributes(), 0u);
  EXPECT_EQ(holder_.holders(kIncreaseBasePriority), 0u);
  EXPECT_EQ(host().security().open_token_count(), 0u);
}

TEST_F(PrivilegeHolderTest, ATokenWithoutThePrivilegeIsRefusedAndClosed) {
  host().security().set_elevated(false);
  auto refused = holder_.enable(platform().security, kIncreaseBasePriority);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "当前令牌未持有 SeIncreaseBasePriorityPrivilege");
  EXPECT_EQ(holder_.holders(kIncreaseBasePriority), 0u);
  EXPECT_EQ(host().security().open_token_count(), 0u);
}

TEST_F(PrivilegeHolderTest, AnUnknownPrivilegeNamesTheFailedStep) {
  auto refused = holder_.enable(platform().security, "SeNoSuchPrivilege");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("无法查询 SeNoSuchPrivilege: ")) << refused.error().message;
  EXPECT_EQ(host().security().open_token_count(), 0u);
}

}  // namespace
}  // namespace kova::games::probes
