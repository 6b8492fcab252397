#pragma once
// The account service test with "ann" signed in through the account command, and the
// helpers the session step, heartbeat and community tests share.
#include <string>
#include <thread>

#include "account/account_dispatcher.h"
#include "unit/account/account_service_test.h"

namespace kova::account {

class SignedInTest : public AccountServiceTest {
 protected:
  void SetUp() override {
    AccountServiceTest::SetUp();
    create_account("ann", "secret-1");
    auto status = handle_account_request(*app_, *state_, LoginRequest{"ann", SecretText("secret-1"), false, false});
    ASSERT_TRUE(status) << status.error().message;
    control(R"({"op":"log","clear":true})");
  }
  std::string access() const {
    auto session = state_->session();
    return session ? std::string(session->access_token.reveal()) : "";
  }
  // The Authorization headers sent to `path`, first first.
  std::vector<std::string> bearers(const std::string& path) {
    std::vector<std::string> out;
    for (const json::Value& r : requests(path)) out.push_back(bearer_of(r));
    return out;
  }
  // Runs `change` once the service has logged a request to `path` (whose answer the
  // test holds back with a delay), so it lands while that request is in flight.
  std::thread while_in_flight(const std::string& path, std::function<void()> change) {
    return std::thread([this, path, change = std::move(change)] {
      while (requests(path).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      change();
    });
  }
};

}  // namespace kova::account
