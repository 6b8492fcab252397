// The account command's entry: its state and its request are read before any account
// work, and an exiting account answers every action alike.
#include <gtest/gtest.h>

#include "account/account_state.h"
#include "support/command_fixture.h"

namespace kova::ipc {
namespace {

// Sends the account command through the fixture's command table, first with no state registered
// and then with an exiting one, so that each refusal shows which check came first.
class AccountCommand : public testing::CommandTableTest {
 protected:
  std::shared_ptr<account::AccountState> manage_account() {
    auto state = std::shared_ptr<account::AccountState>(account::new_account_state(platform().random));
    states_.manage(state, "kova::account::AccountState");
    return state;
  }
};

TEST_F(AccountCommand, TheStateAndTheRequestAreReadFirst) {
  const auto unmanaged = invoke("account", R"({"request":{"action":"status"}})");
  EXPECT_FALSE(unmanaged.ok);
  EXPECT_NE(unmanaged.json.find("state"), std::string::npos) << unmanaged.json;

  const auto state = manage_account();
  // Set before the remaining calls: a missing request and an unknown action still get errors of
  // their own, which shows that the request is parsed before the exit check. The two valid actions
  // then share the exit text.
  state->exiting = true;
  const auto missing = invoke("account", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("request"), std::string::npos) << missing.json;
  const auto unknown = invoke("account", R"({"request":{"action":"delete"}})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_NE(unknown.json.find("delete"), std::string::npos) << unknown.json;
  for (const char* action : {"status", "logout"}) {
    const auto refused = invoke("account", std::string(R"({"request":{"action":")") + action + "\"}}");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, R"("工具正在退出，请重新启动后登录。")") << action;
  }
}

}  // namespace
}  // namespace kova::ipc
