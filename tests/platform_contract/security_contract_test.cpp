// The current process's token: who it is, whether it is elevated, its privileges.
#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

class SecurityContract : public ContractTest {
 protected:
  Security& security() { return platform().security; }
};

TEST_F(SecurityContract, TheTokenNamesItsUserAndItsPrivileges) {
  auto token = security().open_current_process_token(kTokenQuery | kTokenAdjustPrivileges);
  ASSERT_TRUE(token) << token.error().code;
  auto sid = security().token_user_sid(*token);
  ASSERT_TRUE(sid);
  EXPECT_TRUE(sid->starts_with("S-1-")) << *sid;
  EXPECT_TRUE(security().token_is_elevated(*token));
  auto held = security().token_privileges(*token);
  ASSERT_TRUE(held);
  // Every token holds the traverse check privilege, enabled.
  auto change_notify = security().lookup_privilege_value("SeChangeNotifyPrivilege");
  ASSERT_TRUE(change_notify);
  bool found = false;
  for (const auto& p : *held)
    found = found || (p.luid == *change_notify && (p.attributes & kPrivilegeEnabled));
  EXPECT_TRUE(found);
  // Enabling it again changes nothing, so no earlier state comes back.
  auto adjusted =
      security().adjust_token_privileges(*token, {{*change_notify, kPrivilegeEnabled}}, 1);
  ASSERT_TRUE(adjusted) << adjusted.error().code;
  EXPECT_EQ(adjusted->last_error, 0u);
  if (proves("unchanged_privilege_not_reported")) {
    EXPECT_TRUE(adjusted->previous.empty());
  }
  EXPECT_TRUE(security().close_token(*token));
}

TEST_F(SecurityContract, AnUnknownPrivilegeNameIsRefused) {
  EXPECT_EQ(security().lookup_privilege_value("SeNoSuchPrivilege").error().code,
            win32::kNoSuchPrivilege);
}

}  // namespace
}  // namespace kova::contract
