// The running executable's token on the simulated machine: which privileges it holds,
// enabling one with the previous state kept and restoring it, and what a missing
// privilege does to a realtime priority class.
#include <gtest/gtest.h>

#include "platform/sim/processes/sim_process_model.h"
#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

// The low part of the base priority privilege's LUID, as the name lookup below confirms. The tests
// use it both to build adjustments and to find the entry in a token's list.
constexpr std::uint32_t kBasePriority = 14;

class SimTokenTest : public testing::SimTest {
 protected:
  Security& security() { return platform().security; }
  // Asks for both rights so that one handle serves adjusting and reading back. A failed open is
  // recorded and yields a default handle, and the test goes on. Closing is left to the caller.
  TokenHandle open_token() {
    auto t = security().open_current_process_token(kTokenAdjustPrivileges | kTokenQuery);
    EXPECT_TRUE(t);
    return t.value_or(TokenHandle{});
  }
  // Queries the token anew at each call, so it sees a change made since the last one. An empty
  // result means the privilege is not held; 0 means it is held but disabled. The tests depend on
  // that difference.
  std::optional<std::uint32_t> attributes_of(TokenHandle token, std::uint32_t luid) {
    const auto held = security().token_privileges(token);
    EXPECT_TRUE(held);
    for (const auto& p : held.value_or(std::vector<PrivilegeState>{}))
      if (p.luid.low_part == luid) return p.attributes;
    return std::nullopt;
  }
  // Replaces the whole list, so a privilege not named here is no longer held, change notification
  // included.
  void hold_privileges(std::vector<std::string> names) {
    machine().change_self([&](SimProcess& p) { p.privileges = names; });
  }
};

TEST_F(SimTokenTest, LooksUpPrivilegesByName) {
  // The last name is all lower case and must still give 20, so lookup ignores case.
  struct Case {
    const char* name;
    std::uint32_t luid;
  } cases[] = {{"SeIncreaseQuotaPrivilege", 5},
               {"SeProfileSingleProcessPrivilege", 13},
               {"SeIncreaseBasePriorityPrivilege", 14},
               {"sedebugprivilege", 20}};
  for (const auto& c : cases) EXPECT_EQ(security().lookup_privilege_value(c.name)->low_part, c.luid) << c.name;
  EXPECT_EQ(security().lookup_privilege_value("SeNoSuchPrivilege").error().code, win32::kNoSuchPrivilege);
}

TEST_F(SimTokenTest, TheElevatedDefaultTokenHoldsTheTuningPrivilegesDisabled) {
  const auto token = open_token();
  for (std::uint32_t luid : {5u, 13u, 14u, 20u}) EXPECT_EQ(attributes_of(token, luid), 0u) << luid;
  // Change notification is on in every token.
  EXPECT_EQ(attributes_of(token, 23), kPrivilegeEnabled | kPrivilegeEnabledByDefault);
  // The handle was opened while elevated, yet after this the same handle no longer lists the
  // privilege: its list follows the process's present elevation.
  host().security().set_elevated(false);
  EXPECT_EQ(attributes_of(token, kBasePriority), std::nullopt);
  EXPECT_TRUE(security().close_token(token));
  // Zero also shows that the repeated queries above left no handle of their own open.
  EXPECT_EQ(host().security().open_token_count(), 0u);
}

TEST_F(SimTokenTest, EnableReadBackRestoreReadBack) {
  const auto token = open_token();
  const PrivilegeState enable{{kBasePriority, 0}, kPrivilegeEnabled};
  // The last argument is the number of previous entries there is room for. One privilege is
  // changed here, so 1 is enough; the calls that pass 0 ask for no previous state.
  auto adjusted = security().adjust_token_privileges(token, {enable}, 1);
  ASSERT_TRUE(adjusted);
  EXPECT_EQ(adjusted->last_error, 0u);
  ASSERT_EQ(adjusted->previous.size(), 1u);
  // The entry holds the attributes from before the change, 0 for disabled. Passing it back
  // unchanged is therefore the whole restore.
  EXPECT_EQ(adjusted->previous[0], (PrivilegeState{{kBasePriority, 0}, 0}));
  EXPECT_EQ(attributes_of(token, kBasePriority), kPrivilegeEnabled);

  // A second enabling changes nothing, so its previous state is empty and its
  // restore leaves the first one's enabling in place.
  auto again = security().adjust_token_privileges(token, {enable}, 1);
  EXPECT_TRUE(again->previous.empty());
  EXPECT_TRUE(security().adjust_token_privileges(token, again->previous, 0));
  EXPECT_EQ(attributes_of(token, kBasePriority), kPrivilegeEnabled);

  EXPECT_TRUE(security().adjust_token_privileges(token, adjusted->previous, 0));
  EXPECT_EQ(attributes_of(token, kBasePriority), 0u);
  // The state is the process's: a token opened anew sees it, a new run starts over.
  EXPECT_TRUE(security().adjust_token_privileges(token, {enable}, 0));
  EXPECT_EQ(attributes_of(open_token(), kBasePriority), kPrivilegeEnabled);
  // The privilege is enabled at this point, so the 0 read afterwards must come from the restart
  // and not from an earlier restore.
  restart();
  EXPECT_EQ(attributes_of(open_token(), kBasePriority), 0u);
}

TEST_F(SimTokenTest, APrivilegeTheTokenLacksSucceedsWithNotAllAssignedAndChangesNothing) {
  hold_privileges({"SeChangeNotifyPrivilege", "SeDebugPrivilege"});
  const auto token = open_token();
  // The token holds 20 but not 14. The call still counts as a success, and only last_error tells
  // that one of the two was not assigned, so a caller has to check both.
  auto adjusted = security().adjust_token_privileges(
      token, {{{kBasePriority, 0}, kPrivilegeEnabled}, {{20, 0}, kPrivilegeEnabled}}, 2);
  ASSERT_TRUE(adjusted);
  EXPECT_EQ(adjusted->last_error, win32::kNotAllAssigned);
  // The held one still changed.
  EXPECT_EQ(adjusted->previous, (std::vector<PrivilegeState>{{{20, 0}, 0}}));
  EXPECT_EQ(attributes_of(token, kBasePriority), std::nullopt);
  EXPECT_EQ(attributes_of(token, 20), kPrivilegeEnabled);
}

TEST_F(SimTokenTest, AdjustingNeedsItsRightsAndRoomForThePreviousState) {
  auto query_only = security().open_current_process_token(kTokenQuery);
  // No previous state is asked for, so the refusal can only come from the handle's missing adjust
  // right.
  EXPECT_EQ(security().adjust_token_privileges(*query_only, {{{kBasePriority, 0}, kPrivilegeEnabled}}, 0).error().code,
            win32::kAccessDenied);
  const auto token = open_token();
  // Both privileges would change, from 0 to enabled, but there is room for one previous entry. The
  // call fails as a whole: the two reads below still find 0, so the first is not changed on its
  // own.
  EXPECT_EQ(security()
                .adjust_token_privileges(token, {{{5, 0}, kPrivilegeEnabled}, {{13, 0}, kPrivilegeEnabled}}, 1)
                .error()
                .code,
            win32::kInsufficientBuffer);
  EXPECT_EQ(attributes_of(token, 5), 0u);
  EXPECT_EQ(attributes_of(token, 13), 0u);
}

TEST_F(SimTokenTest, RtlAdjustPrivilegeByEntryPoint) {
  auto ntdll = platform().libraries.load_library("ntdll.dll");
  const auto entry = platform().libraries.get_proc_address(*ntdll, "RtlAdjustPrivilege");
  ASSERT_TRUE(entry);
  // The two flags are enable and current thread. The result carries the state from before the
  // call: false here, then true when the next call disables the privilege again.
  auto on = security().rtl_adjust_privilege(*entry, 13, true, false);
  EXPECT_EQ(on.status, ntstatus::kSuccess);
  EXPECT_FALSE(on.was_enabled);
  auto off = security().rtl_adjust_privilege(*entry, 13, false, false);
  EXPECT_TRUE(off.was_enabled);
  // With the thread flag set the call looks for a thread token, and this thread has none of its
  // own.
  EXPECT_EQ(security().rtl_adjust_privilege(*entry, 13, true, true).status, ntstatus::kNoToken);
  hold_privileges({"SeChangeNotifyPrivilege"});
  EXPECT_EQ(security().rtl_adjust_privilege(*entry, 5, true, false).status, ntstatus::kPrivilegeNotHeld);
}

TEST_F(SimTokenTest, RealtimeNeedsTheBasePriorityPrivilegeEnabledElseItIsHigh) {
  const auto game = machine().start_process({.exe_name = "game.exe", .image_path = "C:\\Games\\game.exe"});
  // Setting the class and reading it back through the same handle takes both rights.
  auto h = platform().processes.open_process(game, kProcessQueryLimitedInformation | kProcessSetInformation);
  auto& prios = platform().priorities;
  // The request succeeds even without the privilege and the class silently becomes high, so only
  // reading it back shows what was granted. What counts is the caller's own token: enabling the
  // privilege there makes the same request on the same handle give realtime.
  ASSERT_TRUE(prios.set_priority_class(*h, priority::kRealtimeClass));
  EXPECT_EQ(*prios.priority_class(*h), priority::kHighClass);
  const auto token = open_token();
  ASSERT_TRUE(security().adjust_token_privileges(token, {{{kBasePriority, 0}, kPrivilegeEnabled}}, 0));
  ASSERT_TRUE(prios.set_priority_class(*h, priority::kRealtimeClass));
  EXPECT_EQ(*prios.priority_class(*h), priority::kRealtimeClass);
}

}  // namespace
}  // namespace kova::platform::sim
