/*
 * Covers the in-memory account state: the client instance made at each start, the status view
 * built from a session, and the dropping of a session whose token was refused. The first needs the
 * simulated machine for its random source; the others work on plain values. The sessions used
 * there come from one helper with a fixed refresh token, which the token leak check relies on.
 */
#include "account/account_state.h"

#include <gtest/gtest.h>

#include "json/writer.h"
#include "support/sim_test.h"

namespace kova::account {
namespace {

class AccountStateOnMachine : public kova::testing::SimTest {};

TEST_F(AccountStateOnMachine, EachStartHasItsOwnVersion4ClientInstance) {
  auto first = new_account_state(platform().random);
  restart();
  auto second = new_account_state(platform().random);
  EXPECT_NE(first->client_instance, second->client_instance);
  for (const auto* state : {first.get(), second.get()}) {
    // The text form of a UUID has 36 characters. Index 14 holds the version digit and index 19 the
    // variant, which is one of 8, 9, a or b; upper-case letters would fail here.
    ASSERT_EQ(state->client_instance.size(), 36u);
    EXPECT_EQ(state->client_instance[14], '4');
    EXPECT_NE(std::string("89ab").find(state->client_instance[19]), std::string::npos);
    EXPECT_FALSE(state->session());
    EXPECT_FALSE(state->auto_login_done);
    EXPECT_FALSE(state->exiting);
  }
}

AccountSession session_of(std::string account, std::string access) {
  return AccountSession{std::move(account), SecretText(std::move(access)), SecretText("refresh")};
}

// A session decides the phase by itself, even when the service is not configured; the
// configuration matters only without one. The whole JSON text is compared, so field order and null
// values are fixed as well.
TEST(AccountStatusView, PhaseFollowsTheSessionThenTheConfiguration) {
  const struct {
    bool configured;
    bool with_session;
    std::string expected;
  } cases[] = {
      {true, true,
       R"({"phase":"authenticated","configured":true,"authenticated":true,"account":"ann","rememberPassword":false,"autoLogin":false,"savedAccount":null,"hasSavedPassword":false,"message":"好"})"},
      {false, true,
       R"({"phase":"authenticated","configured":false,"authenticated":true,"account":"ann","rememberPassword":false,"autoLogin":false,"savedAccount":null,"hasSavedPassword":false,"message":"好"})"},
      {true, false,
       R"({"phase":"signed_out","configured":true,"authenticated":false,"account":null,"rememberPassword":false,"autoLogin":false,"savedAccount":null,"hasSavedPassword":false,"message":"好"})"},
      {false, false,
       R"({"phase":"unconfigured","configured":false,"authenticated":false,"account":null,"rememberPassword":false,"autoLogin":false,"savedAccount":null,"hasSavedPassword":false,"message":"好"})"},
  };
  for (const auto& c : cases) {
    std::optional<AccountSession> session;
    if (c.with_session) session = session_of("ann", "token");
    EXPECT_EQ(json::write_compact(account_status_json(serialize_account_session_state(c.configured, session, "好"))),
              c.expected);
  }
}

TEST(AccountStatusView, TheViewNeverCarriesTokens) {
  const std::string view = json::write_compact(
      account_status_json(serialize_account_session_state(true, session_of("ann", "secret-access"), "")));
  EXPECT_EQ(view.find("secret-access"), std::string::npos);
  // Catches the refresh token's value from the helper, and would also catch a field called
  // refreshToken.
  EXPECT_EQ(view.find("refresh"), std::string::npos);
}

TEST(AccountSessionClear, OnlyTheSessionOfTheRefusedTokenIsDropped) {
  AccountState state;
  clear_session_if_token_matches(state, "anything");  // no session: nothing happens
  EXPECT_FALSE(state.session());

  state.set_session(session_of("ann", "old"));
  // Replaces the first session, as when a request sent with the old token is refused only after a
  // new login. That late refusal must not sign the new session out.
  state.set_session(session_of("ann", "new"));  // a later login
  clear_session_if_token_matches(state, "old");
  ASSERT_TRUE(state.session());
  EXPECT_TRUE(state.session()->access_token.same_as("new"));
  // "ne" is only the beginning of "new", so this shows that the whole token is compared.
  clear_session_if_token_matches(state, "ne");
  EXPECT_TRUE(state.session());

  clear_session_if_token_matches(state, "new");
  EXPECT_FALSE(state.session());
  EXPECT_EQ(serialize_account_session_state(true, state.session(), "").phase, "signed_out");
}

}  // namespace
}  // namespace kova::account
